/*
 * Moves bytes between FIFOs and a serial line as whole frames with a start and an end time, not
 * bit by bit. A data write fills the transmit FIFO and kick() starts a frame if the line is free;
 * advance() finishes frames as they fall due, hands them to onTransmit or back to receive(), and
 * starts the next. The far end's bytes wait in lineIn, pass through startRx() and enter the
 * receive FIFO when their frame ends. Times are in eighths of a cycle, since a bit need not last a
 * whole number of cycles, while now_ counts cycles.
 */
#include "uart.h"

#include <algorithm>

#include "hw_uart.h"

namespace board {

namespace {
// The mask, raw status and clear registers share this one bit layout.
constexpr uint32_t kRxIm = 0x010, kTxIm = 0x020, kRtIm = 0x040, kFeIm = 0x080, kPeIm = 0x100, kBeIm = 0x200, kOeIm = 0x400;
constexpr uint32_t kLbe = 0x080;  // UARTCTL loop-back enable
// Rounding up means an event is not reported before it has happened: 17 eighths become cycle 3, 16
// become cycle 2.
constexpr uint64_t ceilCycles(uint64_t eighths) { return (eighths + 7) / 8; }
} // namespace

void Uart::reset()
{
    s_ = {};
    // Both directions are on after reset, but nothing moves until UARTEN and a divisor are set.
    s_.ctl = UART_CTL_RXE | UART_CTL_TXE;
    s_.ifls = 0x12;  // half-full trigger levels
}

size_t Uart::depth() const { return (s_.lcrh & UART_LCRH_FEN) ? 16 : 1; }

uint64_t Uart::bitEighths() const
{
    // Baud = clock / (16 x (IBRD + FBRD/64)): a bit is (64 x IBRD + FBRD) / 4
    // cycles, half that in high-speed mode.
    uint64_t div64 = uint64_t(s_.ibrd & 0xFFFF) * 64 + (s_.fbrd & 0x3F);
    // A result of 0 means no bit rate; transmitterOn() and receiverOn() test for it, so no frame
    // of zero length is started.
    if ((s_.ibrd & 0xFFFF) == 0)
        return 0;
    // IBRD 3 and FBRD 16 give 3 x 64 + 16 = 208, so a bit lasts 416 eighths, or 52 cycles.
    return (s_.ctl & UART_CTL_HSE) ? div64 : div64 * 2;
}

int Uart::frameBits() const
{
    int data = 5 + int((s_.lcrh & UART_LCRH_WLEN_M) >> 5);
    int parity = (s_.lcrh & UART_LCRH_PEN) ? 1 : 0;
    int stop = (s_.lcrh & UART_LCRH_STP2) ? 2 : 1;
    // The first 1 is the start bit: 8 data bits, no parity and one stop bit make 10.
    return 1 + data + parity + stop;
}

double Uart::baud(uint32_t clockHz) const
{
    uint64_t b = bitEighths();
    return b ? double(clockHz) * 8.0 / double(b) : 0.0;
}

bool Uart::transmitterOn() const
{
    return (s_.ctl & UART_CTL_UARTEN) && (s_.ctl & UART_CTL_TXE) && bitEighths() != 0;
}

bool Uart::receiverOn() const
{
    return (s_.ctl & UART_CTL_UARTEN) && (s_.ctl & UART_CTL_RXE) && bitEighths() != 0;
}

bool Uart::loopBack() const { return (s_.ctl & kLbe) != 0; }

// The caller has checked that the FIFO holds a byte and that the transmitter is on and idle.
void Uart::startTx(uint64_t at)
{
    s_.txShift = s_.tx.front();
    s_.tx.pop_front();
    s_.txBusy = true;
    s_.txStart = at;
    // The end is fixed here, so changing the divisors or line settings affects the next frame, not
    // this one.
    s_.txDone = at + bitEighths() * uint64_t(frameBits());
    if (onFrameStart && !loopBack())
        onFrameStart(s_.txShift, at);
    // Taking the byte out may bring the FIFO down to its transmit trigger level.
    updateLevels();
}

// The word stays in rxShift until rxDone; the receive FIFO and its flags change only then.
void Uart::startRx(uint64_t at)
{
    s_.rxShift = s_.lineIn.front();
    s_.lineIn.pop_front();
    s_.rxBusy = true;
    s_.rxDone = at + bitEighths() * uint64_t(frameBits());
    if (onFrameIn)
        onFrameIn(s_.rxShift, at);
}

std::vector<std::pair<uint64_t, int>> Uart::frameLevels(uint16_t word, uint64_t startE) const
{
    uint64_t bit = bitEighths();
    bool parity = s_.lcrh & UART_LCRH_PEN;
    int data = 5 + int((s_.lcrh & UART_LCRH_WLEN_M) >> 5);
    bool brk = word & UART_DR_BE;
    std::vector<std::pair<uint64_t, int>> lv;
    // The number of entries so far is the bit's position in the frame, so each put() lands one bit
    // time after the last; a break forces each level low.
    auto put = [&](int level) { lv.emplace_back(startE + bit * uint64_t(lv.size()), brk ? 0 : level); };
    put(0);
    int ones = 0;
    for (int b = 0; b < data; ++b) {
        int level = (word >> b) & 1;
        ones += level;
        put(level);
    }
    if (parity) {
        // Even parity sends 1 when the data has an odd number of ones, odd parity the reverse:
        // 0x41 has two ones, so even parity gives 0.
        int p = (s_.lcrh & UART_LCRH_EPS) ? (ones & 1) : !(ones & 1);
        put((word & UART_DR_PE) ? !p : p);
    }
    // One entry covers two stop bits as well, because the level holds until the next entry.
    put((word & UART_DR_FE) ? 0 : 1);
    if (lv.back().second == 0)
        lv.emplace_back(startE + bit * uint64_t(frameBits()), 1);  // the line idles high after the frame
    return lv;
}

// Rounds as advance() does, so calling advance() with the returned cycle finds the event due.
Cycle Uart::nextEvent() const
{
    Cycle next = kNever;
    if (s_.txBusy)
        next = std::min(next, ceilCycles(s_.txDone));
    if (s_.rxBusy)
        next = std::min(next, ceilCycles(s_.rxDone));
    if (s_.timeoutArmed)
        next = std::min(next, ceilCycles(s_.timeoutAt));
    return next;
}

// Called after register writes and send(), as any of them may supply data or turn a side on. A
// side already busy is left to advance(), which chains its next frame.
void Uart::kick()
{
    uint64_t at = uint64_t(now_) * 8;
    if (!s_.txBusy && !s_.tx.empty() && transmitterOn())
        startTx(at);
    if (!s_.rxBusy && !s_.lineIn.empty() && receiverOn() && !loopBack())
        startRx(at);
}

// A frame has come into the receiver, its stop bit ending at endE.
void Uart::receive(uint16_t w, uint64_t endE)
{
    ++s_.framesIn;
    if (s_.rx.size() >= depth()) {
        // Overrun: the frame is lost, the flag rides on the next one in.
        s_.rsr |= 0x8;
        s_.ris |= kOeIm;
        s_.pendingOverrun = true;
    } else {
        if (s_.pendingOverrun) {
            w |= UART_DR_OE;
            s_.pendingOverrun = false;
        }
        s_.rx.push_back(w);
        if (w & UART_DR_FE) s_.ris |= kFeIm;
        if (w & UART_DR_PE) s_.ris |= kPeIm;
        if (w & UART_DR_BE) s_.ris |= kBeIm;
    }
    // The time-out counts 32 bit periods from the last frame in.
    s_.timeoutArmed = true;
    s_.timeoutAt = endE + 32 * bitEighths();
    updateLevels();
}

void Uart::advance(Cycle now)
{
    if (now < now_)
        return;  // time never runs backwards
    uint64_t nowE = now * 8;
    for (;;) {
        // The earliest of the three events due by now: a frame out, a frame
        // in, the receive time-out.
        uint64_t tx = s_.txBusy ? s_.txDone : ~0ull;
        uint64_t rx = s_.rxBusy ? s_.rxDone : ~0ull;
        uint64_t rt = s_.timeoutArmed ? s_.timeoutAt : ~0ull;
        uint64_t first = std::min({tx, rx, rt});
        if (first > nowE)
            break;
        now_ = (first + 7) / 8;
        // Ties go to the transmit side, then the receive side, then the time-out. A frame ending
        // just as the time-out falls due therefore re-arms it before it can fire.
        if (first == tx) {
            // The frame is out; the next one follows without a gap.
            s_.txBusy = false;
            uint64_t end = s_.txDone;
            if (loopBack()) {
                // With the receiver off, a looped-back frame is lost.
                if (receiverOn())
                    receive(s_.txShift, end);
            } else {
                ++s_.framesOut;
                if (onTransmit)
                    onTransmit(s_.txShift, s_.txStart, end);
            }
            updateLevels();
            // Starting from the exact end avoids drift: a frame of 4180 eighths lasts 522.5
            // cycles, and rounding up would add half a cycle to each.
            if (!s_.tx.empty() && transmitterOn())
                startTx(end);
        } else if (first == rx) {
            s_.rxBusy = false;
            receive(s_.rxShift, s_.rxDone);
            if (!s_.lineIn.empty() && receiverOn() && !loopBack())
                startRx(s_.rxDone);
        } else {
            s_.timeoutArmed = false;
            if (!s_.rx.empty())
                s_.ris |= kRtIm;
        }
    }
    now_ = now;
}

// Has to follow each change to a FIFO, the trigger levels or the FIFO enable bit, since the two
// level interrupts are worked out only here. The reset value 0x12 selects entry 2 for both sides,
// which is 8 words of 16.
void Uart::updateLevels()
{
    static const size_t levels[] = {2, 4, 8, 12, 14, 14, 14, 14};
    size_t rxLevel = (s_.lcrh & UART_LCRH_FEN) ? levels[(s_.ifls >> 3) & 7] : 1;
    size_t txLevel = (s_.lcrh & UART_LCRH_FEN) ? levels[s_.ifls & 7] : 0;
    if (s_.rx.size() >= rxLevel)
        s_.ris |= kRxIm;
    else
        s_.ris &= ~kRxIm;
    if (s_.tx.size() <= txLevel)
        s_.ris |= kTxIm;
    else
        s_.ris &= ~kTxIm;
}

Access Uart::read(uint32_t o, uint32_t &v)
{
    switch (o) {
    case UART_O_DR:
        if (s_.rx.empty()) {
            v = 0;
        } else {
            v = s_.rx.front();
            s_.rx.pop_front();
            // The framing, parity and break bits describe the word just read, while overrun stays
            // set until the error register is written.
            s_.rsr = (s_.rsr & 0x8) | ((v >> 8) & 0x7) | ((v & UART_DR_OE) ? 0x8 : 0);
            if (s_.rx.empty()) {
                // Emptying the FIFO clears the time-out.
                s_.ris &= ~kRtIm;
                s_.timeoutArmed = false;
            }
            updateLevels();
        }
        break;
    case UART_O_RSR: v = s_.rsr & 0xF; break;
    case UART_O_FR:
        v = 0;
        if (s_.tx.empty()) v |= UART_FR_TXFE;
        if (s_.rx.size() >= depth()) v |= UART_FR_RXFF;
        if (s_.tx.size() >= depth()) v |= UART_FR_TXFF;
        if (s_.rx.empty()) v |= UART_FR_RXFE;
        // Bytes still queued count as busy, even with the transmitter off.
        if (s_.txBusy || !s_.tx.empty()) v |= UART_FR_BUSY;
        break;
    case 0x020: v = 0; break;  // IrDA low-power counter
    case UART_O_IBRD: v = s_.ibrd; break;
    case UART_O_FBRD: v = s_.fbrd; break;
    case UART_O_LCRH: v = s_.lcrh; break;
    case UART_O_CTL: v = s_.ctl; break;
    case UART_O_IFLS: v = s_.ifls; break;
    case UART_O_IM: v = s_.im; break;
    case UART_O_RIS: v = s_.ris; break;
    case UART_O_MIS: v = s_.ris & s_.im; break;
    default: {
        // Peripheral and PrimeCell identification.
        static const IdBytes ids = {0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};
        return readId(ids, o, v);
    }
    }
    return Access::Ok;
}

// Only the data register's read takes a word.
bool Uart::readIsQuiet(uint32_t o) const { return o != UART_O_DR; }

// The data register shows the oldest received word without taking it.
Access Uart::peek(uint32_t o, uint32_t &v)
{
    if (o == UART_O_DR) {
        v = s_.rx.empty() ? 0 : s_.rx.front();
        return Access::Ok;
    }
    return read(o, v);
}

Access Uart::write(uint32_t o, uint32_t v)
{
    switch (o) {
    case UART_O_DR:
        // A byte written to a full FIFO is dropped. With an idle transmitter, kick() below moves
        // the first byte straight to the line, so even a one-deep FIFO has room for a second.
        if (s_.tx.size() < depth()) {
            s_.tx.push_back(uint8_t(v));
            updateLevels();
        }
        break;
    case UART_O_RSR: s_.rsr = 0; break;  // any write clears the errors
    case UART_O_FR: break;  // read-only; the store is dropped
    case 0x020: break;
    case UART_O_IBRD: s_.ibrd = v & 0xFFFF; break;
    case UART_O_FBRD: s_.fbrd = v & 0x3F; break;
    case UART_O_LCRH:
        if (v & UART_LCRH_BRK)
            return unsupported("sending a break is not modelled");
        s_.lcrh = v & 0xFF;
        // The FIFO enable bit may have changed, and with it both trigger levels.
        updateLevels();
        break;
    case UART_O_CTL:
        if (v & 0x6)  // SIREN, SIRLP
            return unsupported("IrDA mode is not modelled");
        // Turning a side off lets its current frame finish; only the start of the next one is held
        // back.
        s_.ctl = v & 0xFFFF;
        break;
    case UART_O_IFLS: s_.ifls = v & 0x3F; updateLevels(); break;
    case UART_O_IM: s_.im = v & 0x7F0; break;
    case UART_O_RIS: case UART_O_MIS: break;
    case UART_O_ICR: s_.ris &= ~v; break;
    default: return Access::Unknown;
    }
    kick();
    return Access::Ok;
}

void Uart::send(uint8_t byte, uint16_t errors)
{
    // Only error bits 11:8 are kept, so the caller cannot disturb the data byte.
    s_.lineIn.push_back(uint16_t(byte | (errors & 0xF00)));
    kick();
}

} // namespace board
