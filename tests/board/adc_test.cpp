// ADC0 model: sequencer 3's triggers, its one-deep FIFO with overflow and
// underflow, interrupt status and masking, and the refusal of 0 to 2.
#include <gtest/gtest.h>

#include <vector>

#include "adc.h"
#include "hw_adc.h"

namespace board {
namespace {

// Stands in for the analogue side: the sampler records which input was asked for and at which
// cycle, then returns 100, 101 and so on, so a FIFO value tells which conversion produced it.
class AdcTest : public ::testing::Test
{
protected:
    Adc a;
    std::vector<std::pair<Adc::Input, Cycle>> sampled;
    uint16_t next = 100;
    void SetUp() override
    {
        a.setConversionCycles(12);
        a.sampler = [this](Adc::Input in, Cycle at) {
            sampled.emplace_back(in, at);
            return next++;
        };
    }
    // A failed ASSERT here leaves only this helper, not the calling test, so the test carries on
    // after a refused write.
    void wr(uint32_t o, uint32_t v) { ASSERT_EQ(a.write(o, v), Access::Ok) << "offset " << o << ": " << a.diagnostic(); }
    uint32_t rd(uint32_t o)
    {
        uint32_t v = 0;
        EXPECT_EQ(a.read(o, v), Access::Ok);
        return v;
    }
    // The capture engine's sequencer set-up, channel 1, timer-triggered.
    void armLikeTheSampler(uint32_t channel = 1, uint32_t emux = ADC_EMUX_EM3_TIMER)
    {
        wr(ADC_O_SSPRI, 0x3210);
        // The sequencer is disabled while its trigger, channel and control are changed, and
        // enabled last so that it starts with the full set-up.
        wr(ADC_O_ACTSS, rd(ADC_O_ACTSS) & ~ADC_ACTSS_ASEN3);
        // Adding works like OR here because the field has just been cleared; emux must already be
        // shifted into the EM3 position.
        wr(ADC_O_EMUX, (rd(ADC_O_EMUX) & ~ADC_EMUX_EM3_M) + emux);
        wr(ADC_O_SSMUX3, (rd(ADC_O_SSMUX3) & ~ADC_SSMUX3_MUX0_M) + channel);
        wr(ADC_O_SSCTL3, ADC_SSCTL3_IE0 | ADC_SSCTL3_END0);
        wr(ADC_O_IM, rd(ADC_O_IM) | ADC_IM_MASK3);
        wr(ADC_O_ACTSS, rd(ADC_O_ACTSS) | ADC_ACTSS_ASEN3);
    }
};

TEST_F(AdcTest, TimerTriggerConvertsTheSelectedChannelAndRaisesInterrupt17)
{
    armLikeTheSampler(1);
    // Sampling and completion are separate moments: the input is taken at 751, but the interrupt
    // and the result appear 12 cycles later, at 763.
    a.timerTrigger(751);
    EXPECT_FALSE(a.irq(3));
    EXPECT_EQ(a.nextEvent(), 751u + 12);
    a.advance(763);
    EXPECT_TRUE(a.irq(3));
    ASSERT_EQ(sampled.size(), 1u);
    EXPECT_EQ(sampled[0].first.channel, 1);
    EXPECT_EQ(sampled[0].second, 751u) << "sampled when triggered";
    EXPECT_EQ(rd(ADC_O_ISC), ADC_ISC_IN3);
    // Acknowledging drops the interrupt but leaves the FIFO alone, so the result can still be read
    // afterwards.
    wr(ADC_O_ISC, ADC_ISC_IN3);
    EXPECT_FALSE(a.irq(3));
    EXPECT_EQ(rd(ADC_O_SSFIFO3), 100u);
}

TEST_F(AdcTest, MaskedStatusStaysRawOnly)
{
    armLikeTheSampler();
    wr(ADC_O_IM, 0);
    a.timerTrigger(10);
    a.advance(100);
    EXPECT_EQ(rd(ADC_O_RIS), ADC_RIS_INR3);
    EXPECT_EQ(rd(ADC_O_ISC), 0u);
    EXPECT_FALSE(a.irq(3));
}

TEST_F(AdcTest, FullFifoLosesTheNextResultAndFlagsOverflow)
{
    armLikeTheSampler();
    a.timerTrigger(0);
    a.advance(20);
    // The first result, ready at cycle 12, has not been read, so the one finishing at 112 finds
    // the single slot taken and its value 101 is lost.
    a.timerTrigger(100);
    a.advance(200);
    EXPECT_EQ(rd(ADC_O_OSTAT), ADC_OSTAT_OV3);
    EXPECT_EQ(rd(ADC_O_SSFSTAT3), ADC_SSFSTAT3_FULL);
    EXPECT_EQ(rd(ADC_O_SSFIFO3), 100u) << "the first result stays";
    wr(ADC_O_OSTAT, ADC_OSTAT_OV3);
    EXPECT_EQ(rd(ADC_O_OSTAT), 0u);
}

TEST_F(AdcTest, EmptyFifoReadFlagsUnderflow)
{
    armLikeTheSampler();
    EXPECT_EQ(rd(ADC_O_SSFSTAT3), ADC_SSFSTAT3_EMPTY);
    rd(ADC_O_SSFIFO3);
    EXPECT_EQ(rd(ADC_O_USTAT), ADC_USTAT_UV3);
    // The flag is cleared by writing a one to its bit.
    wr(ADC_O_USTAT, ADC_USTAT_UV3);
    EXPECT_EQ(rd(ADC_O_USTAT), 0u);
}

TEST_F(AdcTest, TriggersOnlyFromTheSelectedSourceAndOnlyWhileEnabled)
{
    // With the processor selected, a timer trigger is dropped, not queued: after the PSSI write
    // there is one sample, not two.
    armLikeTheSampler(1, ADC_EMUX_EM3_PROCESSOR);
    a.timerTrigger(10);
    a.advance(100);
    EXPECT_TRUE(sampled.empty()) << "timer trigger with the processor selected";
    wr(ADC_O_PSSI, ADC_PSSI_SS3);
    a.advance(200);
    EXPECT_EQ(sampled.size(), 1u);
    wr(ADC_O_ACTSS, 0);
    wr(ADC_O_PSSI, ADC_PSSI_SS3);
    a.advance(400);
    EXPECT_EQ(sampled.size(), 1u) << "disabled sequencer";
}

TEST_F(AdcTest, InputSelectTemperatureAndDifferential)
{
    armLikeTheSampler(3);
    wr(ADC_O_SSCTL3, ADC_SSCTL3_IE0 | ADC_SSCTL3_END0 | ADC_SSCTL3_TS0 | ADC_SSCTL3_D0);
    // No advance is needed, since the sampler is called at the trigger itself, before the
    // conversion time has passed.
    a.timerTrigger(0);
    ASSERT_EQ(sampled.size(), 1u);
    EXPECT_EQ(sampled[0].first.channel, 3);
    EXPECT_TRUE(sampled[0].first.temperature);
    EXPECT_TRUE(sampled[0].first.differential);
}

TEST_F(AdcTest, OtherSequencersRefuseToRunWithAClearReason)
{
    EXPECT_EQ(a.write(ADC_O_ACTSS, 0x1), Access::Unsupported);
    EXPECT_NE(a.diagnostic().find("sequencer 0"), std::string::npos) << a.diagnostic();
    // The two results keep known but unmodelled registers, such as sequencer 0's FIFO, apart from
    // offsets the model does not recognise at all.
    Adc b;
    uint32_t v;
    EXPECT_EQ(b.read(0x048, v), Access::Unsupported);  // SSFIFO0
    EXPECT_EQ(b.read(0x200, v), Access::Unknown);
}

TEST_F(AdcTest, AlwaysTriggerConvertsBackToBack)
{
    armLikeTheSampler(0, ADC_EMUX_EM3_ALWAYS);
    // Conversions start at 0, 12, 24, 36, 48 and 60, so five conversion times give six samples;
    // the sixth has only just begun.
    a.advance(12 * 5);
    EXPECT_EQ(sampled.size(), 6u);
    EXPECT_EQ(sampled[1].second - sampled[0].second, 12u);
}

} // namespace
} // namespace board
