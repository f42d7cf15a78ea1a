// ADC0: sample sequencer 3 in full (one step, one-deep FIFO), triggered by
// the processor, by a timer's output trigger or continuously. Sequencers 0
// to 2 keep their registers but refuse to run. What the input voltage is at
// a given cycle is the board's business (sampler).
#ifndef BOARD_ADC_H
#define BOARD_ADC_H

#include <functional>
#include <optional>

#include "device.h"

namespace board {

struct AdcState
{
    uint32_t actss, ris, im, ostat, emux, ustat, sspri, sac;
    uint32_t ssmux[4], ssctl[4];
    std::optional<uint16_t> fifo3;   // one deep
    uint16_t lastRead;
    bool converting;
    Cycle convDone;
    uint16_t result;
    bool triggerQueued;
};

class Adc : public Device
{
public:
    Adc() { reset(); }
    const char *name() const override { return "ADC0"; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;
    Access peek(uint32_t offset, uint32_t &value) override;
    bool readIsQuiet(uint32_t offset) const override;
    Access write(uint32_t offset, uint32_t value) override;
    void advance(Cycle now) override;
    Cycle nextEvent() const override { return s_.converting ? s_.convDone : kNever; }

    // A timer's output trigger fired at `at` (the board has advanced us to it).
    void timerTrigger(Cycle at);
    // Sequencer n's interrupt line (interrupts 14 to 17).
    bool irq(int seq) const { return (s_.ris & s_.im & (1u << seq)) != 0; }
    void setConversionCycles(Cycle c) { convCycles_ = c ? c : 1; }
    const AdcState &state() const { return s_; }
    uint64_t conversions() const { return conversions_; }

    // The code a conversion of this input yields, sampled at `at`:
    // channel 0-3, differential pair, or the temperature sensor.
    struct Input { int channel; bool differential; bool temperature; };
    std::function<uint16_t(Input in, Cycle at)> sampler;

private:
    void start(Cycle at);
    Access checkRunnable();
    AdcState s_{};
    Cycle convCycles_ = 12;
    uint64_t conversions_ = 0;
};

} // namespace board

#endif // BOARD_ADC_H
