// A UART of the PrimeCell kind: 16-deep transmit and receive FIFOs (one
// deep with the FIFOs off), the baud-rate generator, line control, flags,
// and a line on each side that moves one frame per frame time. The receive
// time-out (RTRIS) rises 32 bit periods after the last frame came in while
// the receive FIFO still holds data. In loop-back mode (LBE) each frame sent
// is received by this UART at the end of its stop bit; the TX pin stays high
// (no frame leaves, onTransmit and onFrameStart are silent) and the far
// end's bytes wait on the line until loop-back is off.
#ifndef BOARD_UART_H
#define BOARD_UART_H

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "device.h"
#include "fifo.h"

namespace board {

struct UartState
{
    uint32_t ibrd, fbrd, lcrh, ctl, ifls, im, ris, rsr;
    Fifo<uint8_t, 16> tx;           // transmit FIFO
    Fifo<uint16_t, 16> rx;          // receive FIFO: data and error bits 11:8
    bool txBusy;                    // a frame is on the transmit line
    uint8_t txShift;
    uint64_t txStart, txDone;       // that frame's start and end, in eighths of a cycle
    std::deque<uint16_t> lineIn;    // what the far end has still to send
    bool rxBusy;
    uint16_t rxShift;
    uint64_t rxDone;
    bool timeoutArmed;              // data came in; the receive time-out is due at timeoutAt
    uint64_t timeoutAt;             // in eighths of a cycle
    bool pendingOverrun;
    uint64_t framesOut, framesIn;   // frames sent out of the TX pin, frames received (looped back too)
};

class Uart : public Device
{
public:
    explicit Uart(const char *name) : name_(name) { reset(); }
    const char *name() const override { return name_; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;
    Access peek(uint32_t offset, uint32_t &value) override;
    bool readIsQuiet(uint32_t offset) const override;
    bool readIsSteady(uint32_t offset) const override { return readIsQuiet(offset); }
    Access write(uint32_t offset, uint32_t value) override;
    void advance(Cycle now) override;
    Cycle nextEvent() const override;

    // The far end sends a byte (error bits 11:8 as the receiver will flag
    // it). It goes onto the line once the receiver is on and the line free.
    void send(uint8_t byte, uint16_t errors = 0);
    size_t lineBacklog() const { return s_.lineIn.size() + (s_.rxBusy ? 1 : 0); }

    // One bit in eighths of a system-clock cycle; 0 while no divisor is set.
    uint64_t bitEighths() const;
    int frameBits() const;
    // The baud rate that the divisors give at this clock.
    double baud(uint32_t clockHz) const;
    bool irq() const { return (s_.ris & s_.im) != 0; }
    bool transmitterOn() const;
    bool receiverOn() const;
    bool loopBack() const;
    const UartState &state() const { return s_; }

    // A frame has left the transmit line: the byte, when its start bit
    // began, and when its stop bit ended (both in eighths of a cycle).
    std::function<void(uint8_t byte, uint64_t startEighths, uint64_t endEighths)> onTransmit;
    // The transmitter started a frame (for waveforms).
    std::function<void(uint8_t byte, uint64_t startEighths)> onFrameStart;
    // The receiver began taking in a frame from the far end: data and
    // error bits 11:8 (for waveforms).
    std::function<void(uint16_t word, uint64_t startEighths)> onFrameIn;
    // The line's level from each bit's start on, for a frame that begins at
    // startEighths with the line settings now in force: a framing error
    // gives a low stop bit, a parity error the wrong parity bit, a break a
    // line held low for the whole frame.
    std::vector<std::pair<uint64_t, int>> frameLevels(uint16_t word, uint64_t startEighths) const;

private:
    size_t depth() const;
    void kick();
    void startTx(uint64_t at);
    void startRx(uint64_t at);
    void receive(uint16_t word, uint64_t endEighths);
    void updateLevels();
    const char *name_;
    UartState s_{};
};

} // namespace board

#endif // BOARD_UART_H
