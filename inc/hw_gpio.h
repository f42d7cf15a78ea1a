// General-purpose I/O ports.
#ifndef HW_GPIO_H
#define HW_GPIO_H

// Offsets from a port's base. The data register is seen through an address
// mask: bits 9:2 of the offset select the pins that a load or store reaches.
#define GPIO_O_DATA             0x000
#define GPIO_O_DATA_ALL         0x3FC       // all eight pins
#define GPIO_O_DIR              0x400       // direction, 1: output
#define GPIO_O_AFSEL            0x420       // alternate function select
#define GPIO_O_DEN              0x51C       // digital enable

// Registers by name, for the application.
#define GPIO_PORTA_AFSEL_R      HWREG(0x40004420)
#define GPIO_PORTC_DATA_R       HWREG(0x400063FC)
#define GPIO_PORTC_DIR_R        HWREG(0x40006400)
#define GPIO_PORTC_DEN_R        HWREG(0x4000651C)

// Pins
#define GPIO_PIN_0              0x00000001
#define GPIO_PIN_1              0x00000002
#define GPIO_PIN_5              0x00000020

#endif // HW_GPIO_H
