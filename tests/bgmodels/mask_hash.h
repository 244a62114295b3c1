// A hash of pictures, to compare two builds' masks to the bit (bench/fgd_mask_hashes.cpp and the
// model's identity test).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace maskhash {

constexpr std::uint64_t kStart = 14695981039346656037ull;

// FNV-1a over the bytes of m, row by row, continuing from h.
inline void add(std::uint64_t& h, const cv::Mat& m) {
    for (int y = 0; y < m.rows; ++y) {
        const std::uint8_t* p = m.ptr<std::uint8_t>(y);
        for (std::size_t i = 0, n = m.cols * m.elemSize(); i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
}

} // namespace maskhash
