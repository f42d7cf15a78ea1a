// Basic types and the register accessor shared by every firmware module.
#ifndef HW_TYPES_H
#define HW_TYPES_H

#include <stdint.h>

typedef uint8_t tBoolean;

#ifndef true
#define true 1
#endif
#ifndef false
#define false 0
#endif

#ifdef VELTRANE_HOST
// Host build: every register access goes to the test's register bus.
uint32_t hostbus_read(uint32_t ulAddr);
void hostbus_write(uint32_t ulAddr, uint32_t ulValue);
#endif

// One 32-bit register, always read and written whole. A compound assignment
// is exactly one read followed by one write, on the chip and on the host.
struct HwReg
{
    uint32_t ulAddr;

    uint32_t read() const
    {
#ifdef VELTRANE_HOST
        return hostbus_read(ulAddr);
#else
        return *reinterpret_cast<volatile uint32_t *>(ulAddr);
#endif
    }

    void write(uint32_t ulValue) const
    {
#ifdef VELTRANE_HOST
        hostbus_write(ulAddr, ulValue);
#else
        *reinterpret_cast<volatile uint32_t *>(ulAddr) = ulValue;
#endif
    }

    operator uint32_t() const { return read(); }

    const HwReg &operator=(uint32_t ulValue) const { write(ulValue); return *this; }
    const HwReg &operator=(const HwReg &other) const { write(other.read()); return *this; }
    const HwReg &operator|=(uint32_t ulBits) const { write(read() | ulBits); return *this; }
    const HwReg &operator&=(uint32_t ulBits) const { write(read() & ulBits); return *this; }
    const HwReg &operator^=(uint32_t ulBits) const { write(read() ^ ulBits); return *this; }
    const HwReg &operator+=(uint32_t ulValue) const { write(read() + ulValue); return *this; }
};

#define HWREG(x) (HwReg{static_cast<uint32_t>(x)})

#endif // HW_TYPES_H
