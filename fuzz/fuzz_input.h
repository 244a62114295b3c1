// Reads a fuzz input as a stream of small decisions. Past the end every read gives 0, so a
// short input still describes a complete (if dull) case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzin {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    std::uint8_t byte() {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    // A value in [0, count), count > 0.
    int pick(int count) { return static_cast<int>(byte()) % count; }
    // A value in [lo, hi].
    int range(int lo, int hi) { return lo + pick(hi - lo + 1); }
    bool flag() { return (byte() & 1) != 0; }

    // Copies up to len bytes into dst and zero-fills the rest.
    void fill(std::uint8_t* dst, std::size_t len) {
        std::size_t k = len < n_ ? len : n_;
        if (k > 0)
            std::memcpy(dst, p_, k);
        if (k < len)
            std::memset(dst + k, 0, len - k);
        p_ += k;
        n_ -= k;
    }

    std::size_t left() const { return n_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

} // namespace fuzzin
