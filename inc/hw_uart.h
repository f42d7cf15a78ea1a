// UART register block, as offsets from a UART's base.
#ifndef HW_UART_H
#define HW_UART_H

#define UART_O_DR               0x000       // data
#define UART_O_RSR              0x004       // receive status / error clear
#define UART_O_FR               0x018       // flags
#define UART_O_IBRD             0x024       // integer baud divisor
#define UART_O_FBRD             0x028       // fractional baud divisor, 64ths
#define UART_O_LCRH             0x02C       // line control
#define UART_O_CTL              0x030       // control
#define UART_O_IFLS             0x034       // FIFO level select
#define UART_O_IM               0x038       // interrupt mask
#define UART_O_RIS              0x03C       // raw interrupt status
#define UART_O_MIS              0x040       // masked interrupt status
#define UART_O_ICR              0x044       // interrupt clear

// UART_O_DR
#define UART_DR_OE              0x00000800  // overrun error
#define UART_DR_BE              0x00000400  // break error
#define UART_DR_PE              0x00000200  // parity error
#define UART_DR_FE              0x00000100  // framing error
#define UART_DR_DATA_M          0x000000FF

// UART_O_FR
#define UART_FR_TXFE            0x00000080  // transmit FIFO empty
#define UART_FR_RXFF            0x00000040  // receive FIFO full
#define UART_FR_TXFF            0x00000020  // transmit FIFO full
#define UART_FR_RXFE            0x00000010  // receive FIFO empty
#define UART_FR_BUSY            0x00000008  // transmitting

// UART_O_FBRD
#define UART_FBRD_DIVFRAC_M     0x0000003F  // fraction, 64ths
#define UART_FBRD_DIVFRAC_BITS  6

// UART_O_LCRH
#define UART_LCRH_WLEN_M        0x00000060  // word length
#define UART_LCRH_WLEN_8        0x00000060
#define UART_LCRH_WLEN_7        0x00000040
#define UART_LCRH_WLEN_6        0x00000020
#define UART_LCRH_WLEN_5        0x00000000
#define UART_LCRH_FEN           0x00000010  // FIFO enable
#define UART_LCRH_STP2          0x00000008  // two stop bits
#define UART_LCRH_EPS           0x00000004  // even parity
#define UART_LCRH_PEN           0x00000002  // parity enable
#define UART_LCRH_BRK           0x00000001  // send break

// UART_O_CTL
#define UART_CTL_RXE            0x00000200  // receive enable
#define UART_CTL_TXE            0x00000100  // transmit enable
#define UART_CTL_HSE            0x00000020  // high speed: 8 clocks a bit
#define UART_CTL_UARTEN         0x00000001  // UART enable

#endif // HW_UART_H
