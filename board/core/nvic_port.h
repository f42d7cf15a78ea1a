// The engine's view of the NVIC: exception entry and return read and
// change the NVIC model's state through this, and nothing else.
#ifndef BOARD_CORE_NVIC_PORT_H
#define BOARD_CORE_NVIC_PORT_H

#include "engine.h"
#include "nvic.h"

namespace board {

class NvicPort : public engine::ExceptionPort
{
public:
    explicit NvicPort(Nvic &nvic) : nvic_(nvic) {}

    int highestPending(int &groupPriority) override { return nvic_.highestPending(groupPriority); }
    int activePriority() override { return nvic_.activeGroupPriority(); }
    int groupPriority(int exc) override { return nvic_.groupPriority(exc); }
    bool isActive(int exc) override { return nvic_.state().active[exc]; }
    void setPending(int exc) override { nvic_.setPending(exc); }
    void activate(int exc) override { nvic_.activate(exc); }
    void deactivate(int exc) override { nvic_.deactivate(exc); }
    bool faultEnabled(int exc) override { return nvic_.state().enabled[exc]; }
    uint32_t vtor() override { return nvic_.vtor(); }
    uint32_t ccr() override { return nvic_.state().ccr; }
    uint32_t aircr() override { return nvic_.state().aircr; }
    uint32_t scr() override { return nvic_.state().scr; }
    void recordFault(uint32_t cfsrBits, std::optional<uint32_t> bfar, std::optional<uint32_t> mmfar) override
    {
        nvic_.recordFault(cfsrBits, bfar, mmfar);
    }
    void recordHardFault(uint32_t hfsrBits) override { nvic_.recordHardFault(hfsrBits); }

private:
    Nvic &nvic_;
};

} // namespace board

#endif // BOARD_CORE_NVIC_PORT_H
