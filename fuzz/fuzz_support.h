// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Ends the run as a finding: libFuzzer keeps the input that led here.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A copy of conventional memory, taken before a call, to prove afterwards
// that the call wrote nowhere but where it may. The BIOS data area is left
// out: the timer tick keeps its count there.
class MemoryGuard {
public:
    MemoryGuard();
    // Fails when a byte outside [first, first + len) has changed.
    void expect_only(uint32_t first, uint32_t len, const char* what) const;
    void expect_none(const char* what) const { expect_only(0, 0, what); }

private:
    std::vector<uint8_t> copy_;
};

// The fuzz input as a stream: each take() uses up a byte; past the end it
// gives `fill` and empty() is true.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return i_ >= n_; }
    uint8_t take(uint8_t fill = 0) { return i_ < n_ ? p_[i_++] : fill; }
    uint16_t take16()
    {
        uint16_t lo = take();
        return uint16_t(lo | take() << 8);
    }
    const uint8_t* rest() const { return p_ + i_; }
    size_t rest_size() const { return n_ - i_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
};

}  // namespace fuzz
