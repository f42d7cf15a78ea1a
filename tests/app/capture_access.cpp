/*
 * Wraps the engine's globals index and ADCbuffer in plain functions, and stops the build if
 * kSamples and MAXBUFFERSIZE differ.
 */
#include "capture_access.h"

#include "adc_capture.h"

static_assert(capture::kSamples == MAXBUFFERSIZE);

namespace capture {
uint16_t index() { return ::index; }
void setIndex(uint16_t value) { ::index = value; }
uint32_t sample(unsigned k) { return ADCbuffer[k]; }
void fillBuffer(uint32_t value)
{
    for (unsigned k = 0; k < MAXBUFFERSIZE; ++k)
        ADCbuffer[k] = value;
}
} // namespace capture
