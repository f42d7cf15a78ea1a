// The capture engine's globals, reached from tests through capture_access.cpp:
// the global `index` cannot be declared next to gtest, whose headers bring
// in the C library's index().
#ifndef TESTS_APP_CAPTURE_ACCESS_H
#define TESTS_APP_CAPTURE_ACCESS_H

#include <cstdint>

extern "C" {
void ADC_InitTimer0ATriggerSeq3(uint8_t channelNum, uint8_t prescale, uint16_t period);
void ADC3_Handler(void);
}

namespace capture {
constexpr unsigned kSamples = 64;
uint16_t index();
void setIndex(uint16_t value);
uint32_t sample(unsigned k);
void fillBuffer(uint32_t value);
} // namespace capture

#endif // TESTS_APP_CAPTURE_ACCESS_H
