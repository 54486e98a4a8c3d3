// Raw x86 port instructions. Only valid on ports that ioperm has opened for
// this thread; anything else faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace linux_host {

inline uint8_t port_inb(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
    return v;
}

inline void port_outb(uint16_t port, uint8_t v) { asm volatile("outb %b0, %w1" : : "a"(v), "Nd"(port)); }

inline uint16_t port_inw(uint16_t port)
{
    uint16_t v;
    asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
    return v;
}

inline void port_outw(uint16_t port, uint16_t v) { asm volatile("outw %w0, %w1" : : "a"(v), "Nd"(port)); }

// rep insw / rep outsw: the whole block in one string instruction, as the
// drive's data register expects. The count is a full register width because
// rep uses all of rcx.
inline void port_insw(uint16_t port, uint16_t* words, size_t count)
{
    asm volatile("rep insw" : "+D"(words), "+c"(count) : "d"(port) : "memory");
}

inline void port_outsw(uint16_t port, const uint16_t* words, size_t count)
{
    asm volatile("rep outsw" : "+S"(words), "+c"(count) : "d"(port) : "memory");
}

}  // namespace linux_host
