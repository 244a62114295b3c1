// Frame checks and mask clean-up shared by the background models.
#include "bgmodels/common.h"
#include "bgmodels/simd_ops.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/check.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace bgm {

void checkFrame(const cv::Mat& frame, cv::Size expected, const char* who) {
    const std::string name = who ? who : "model";
    if (frame.empty())
        CV_Error(cv::Error::StsBadArg, name + ": frame is empty");
    if (frame.type() != CV_8UC3)
        CV_Error(cv::Error::StsBadArg, name + ": frame must be 8-bit 3-channel (CV_8UC3), got " +
                                           cv::typeToString(frame.type()));
    if (!expected.empty() && frame.size() != expected)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("%s: frame size %dx%d differs from the model's %dx%d", name.c_str(),
                            frame.cols, frame.rows, expected.width, expected.height));
}

std::size_t availableMemoryBytes() {
#if defined(__linux__)
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
        std::fclose(f);
        if (found)
            return static_cast<std::size_t>(kb) * 1024;
    }
#endif
    return 0;
}

namespace {

void packBits(const std::uint8_t* m, int width, std::uint64_t* out) {
    const int words = (width + 63) / 64;
    int k = 0;
#if CV_SIMD128
    using namespace detail; // the intrinsics' function forms, see simd_ops.h
    // saturating + 127 sets the top bit of every nonzero byte
    const cv::v_uint8x16 half = cv::v_setall_u8(127);
    auto bits16 = [&](const std::uint8_t* p) {
        return std::uint64_t(static_cast<unsigned>(cv::v_signmask(v_add(cv::v_load(p), half))) &
                             0xffffu);
    };
    for (; 64 * k + 64 <= width; ++k) {
        const std::uint8_t* p = m + 64 * k;
        out[k] = bits16(p) | bits16(p + 16) << 16 | bits16(p + 32) << 32 | bits16(p + 48) << 48;
    }
#endif
    for (; k < words; ++k) {
        std::uint64_t w = 0;
        for (int x = 64 * k; x < std::min(width, 64 * k + 64); ++x)
            w |= std::uint64_t(m[x] != 0) << (x - 64 * k);
        out[k] = w;
    }
}

// The mask as one bit per pixel, laid out as MaskBits. Bits past the width are kept clear.
class BitMask {
public:
    explicit BitMask(const cv::Mat& mask)
        : width_(mask.cols), height_(mask.rows), words_((mask.cols + 63) / 64),
          bits_(static_cast<std::size_t>(words_) * height_), tmp_(bits_.size()) {
        init();
        for (int y = 0; y < height_; ++y)
            packBits(mask.ptr<std::uint8_t>(y), width_, row(y));
    }
    // Takes over the storage of packed rows (and space to work in), which release gives back.
    BitMask(int width, int height, std::vector<std::uint64_t>&& bits,
            std::vector<std::uint64_t>&& tmp)
        : width_(width), height_(height), words_((width + 63) / 64), bits_(std::move(bits)),
          tmp_(std::move(tmp)) {
        tmp_.resize(bits_.size());
        init();
    }
    void release(std::vector<std::uint64_t>& bits, std::vector<std::uint64_t>& tmp) {
        bits = std::move(bits_);
        tmp = std::move(tmp_);
    }

    int width() const { return width_; }
    int height() const { return height_; }
    int words() const { return words_; }
    const std::uint64_t* row(int y) const { return bits_.data() + std::size_t(y) * words_; }

    // Erosion (dilation) with a (2 r + 1) square: a pixel stays (becomes) set when every (any)
    // pixel of its neighbourhood inside the mask is set; pixels outside do not count, as with
    // OpenCV's default border. Over a rectangle that leaves no pixel out, so one step of
    // radius 2 is two steps of radius 1.
    template <int r> void erode() { step<true, r>(); }
    template <int r> void dilate() { step<false, r>(); }

private:
    std::uint64_t* row(int y) { return bits_.data() + std::size_t(y) * words_; }

    void init() {
        const int last = width_ % 64;
        lastMask_ = last ? (std::uint64_t(1) << last) - 1 : ~std::uint64_t(0);
    }

    template <bool all> static std::uint64_t combine(std::uint64_t a, std::uint64_t b) {
        return all ? a & b : a | b;
    }

    // Horizontal pass into tmp_, vertical pass back into bits_.
    template <bool all, int r> void step() {
        static_assert(r == 1 || r == 2, "radius 1 or 2");
        const std::uint64_t outside = all ? ~std::uint64_t(0) : 0;
        const int last = words_ - 1;
        for (int y = 0; y < height_; ++y) {
            const std::uint64_t* in = row(y);
            std::uint64_t* out = tmp_.data() + std::size_t(y) * words_;
            std::uint64_t before = outside, w = in[0];
            for (int k = 0; k <= last; ++k) {
                std::uint64_t after = outside;
                if (k < last) {
                    after = in[k + 1];
                    if (all && k + 1 == last)
                        after |= ~lastMask_; // past the width: as outside
                } else if (all) {
                    w |= ~lastMask_;
                }
                std::uint64_t v = combine<all>(
                    w, combine<all>((w << 1) | (before >> 63), (w >> 1) | (after << 63)));
                if (r == 2)
                    v = combine<all>(
                        v, combine<all>((w << 2) | (before >> 62), (w >> 2) | (after << 62)));
                out[k] = v;
                before = w;
                w = after;
            }
        }
        // rows above and below the mask: as outside
        const std::vector<std::uint64_t> outsideRow(words_, outside);
        auto tmpRow = [&](int y) {
            return y >= 0 && y < height_ ? tmp_.data() + std::size_t(y) * words_
                                         : outsideRow.data();
        };
        for (int y = 0; y < height_; ++y) {
            const std::uint64_t *a = tmpRow(y - 1), *m = tmpRow(y), *b = tmpRow(y + 1);
            const std::uint64_t *a2 = tmpRow(y - r), *b2 = tmpRow(y + r); // a, b again for r 1
            std::uint64_t* out = row(y);
            for (int k = 0; k <= last; ++k)
                out[k] = combine<all>(combine<all>(combine<all>(a[k], m[k]), b[k]),
                                      combine<all>(a2[k], b2[k]));
            out[last] &= lastMask_;
        }
    }

    int width_, height_, words_;
    std::uint64_t lastMask_;
    std::vector<std::uint64_t> bits_, tmp_;
};

struct Run {
    int x0, x1; // pixels [x0, x1) of one row
};

// Union-find over indices; the root of a set is its smallest index.
class Sets {
public:
    explicit Sets(std::size_t n) : parent_(n) {
        for (std::size_t i = 0; i < n; ++i)
            parent_[i] = static_cast<int>(i);
    }
    int find(int i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void unite(int a, int b) {
        a = find(a);
        b = find(b);
        if (a < b)
            parent_[b] = a;
        else if (b < a)
            parent_[a] = b;
    }

private:
    std::vector<int> parent_;
};

// First pixel at or after x whose bit equals set (clear when set is false), or the width.
int nextBit(const std::uint64_t* w, int words, int width, int x, bool set) {
    int k = x / 64;
    if (k >= words)
        return width;
    std::uint64_t v = (set ? w[k] : ~w[k]) & (~std::uint64_t(0) << (x % 64));
    while (!v) {
        if (++k == words)
            return width;
        v = set ? w[k] : ~w[k];
    }
    return std::min(width, 64 * k + __builtin_ctzll(v));
}

// The runs of set pixels of every row; row y's runs are runs[first[y] .. first[y + 1]).
void findRuns(const BitMask& bits, std::vector<Run>& runs, std::vector<int>& first) {
    const int width = bits.width(), words = bits.words();
    first.assign(static_cast<std::size_t>(bits.height()) + 1, 0);
    for (int y = 0; y < bits.height(); ++y) {
        first[y] = static_cast<int>(runs.size());
        const std::uint64_t* w = bits.row(y);
        for (int x = nextBit(w, words, width, 0, true); x < width;) {
            const int end = nextBit(w, words, width, x, false);
            runs.push_back({x, end});
            x = nextBit(w, words, width, end, true);
        }
    }
    first[bits.height()] = static_cast<int>(runs.size());
}

// Drops the 8-connected regions of the bits whose bounding box holds fewer than minArea
// pixels and, with fillHoles, fills the holes of the kept ones (the 4-connected parts of the
// background that do not reach the mask's border, and what lies in them); writes the result,
// 255 / 0, to mask.
//
// This is what drawing each region's outer contour filled gives: a region inside a hole lies
// inside its surrounding region's bounding box, so it is kept whenever that region is.
void labelAndRedraw(const BitMask& bits, cv::Mat& mask, double minArea, bool fillHoles) {
    const int width = bits.width(), height = bits.height();
    std::vector<Run> runs;
    std::vector<int> first;
    findRuns(bits, runs, first);
    Sets regions(runs.size());

    // 8-connected: runs of neighbouring rows that overlap once widened by one pixel.
    for (int y = 1; y < height; ++y) {
        int i = first[y - 1], j = first[y];
        const int iEnd = first[y], jEnd = first[y + 1];
        while (i < iEnd && j < jEnd) {
            const Run& p = runs[i];
            const Run& c = runs[j];
            if (p.x0 <= c.x1 && c.x0 <= p.x1)
                regions.unite(i, j);
            if (p.x1 < c.x1)
                ++i;
            else
                ++j;
        }
    }

    // Gap g of row y lies between runs g - 1 and g of the row, [x1 of g - 1, x0 of g), with
    // x1 of run -1 at 0 and x0 of the run past the last at the width.
    std::vector<char> hole; // per run: the gap after it is a hole
    if (fillHoles && height > 2) {
        std::vector<int> gapFirst(static_cast<std::size_t>(height) + 1);
        for (int y = 0; y <= height; ++y)
            gapFirst[y] = first[y] + y; // a row of n runs has n + 1 gaps
        auto gapStart = [&](int y, int g) { return g == 0 ? 0 : runs[first[y] + g - 1].x1; };
        auto gapEnd = [&](int y, int g) {
            return first[y] + g == first[y + 1] ? width : runs[first[y] + g].x0;
        };
        Sets gaps(static_cast<std::size_t>(gapFirst[height]));
        std::vector<char> border(static_cast<std::size_t>(gapFirst[height]), 0);
        // 4-connected: gaps of neighbouring rows that share a column.
        for (int y = 0; y < height; ++y) {
            const int n = first[y + 1] - first[y] + 1;
            for (int g = 0; g < n; ++g)
                if (y == 0 || y == height - 1 || g == 0 || g == n - 1)
                    border[gapFirst[y] + g] = 1;
            if (y == 0)
                continue;
            const int m = first[y] - first[y - 1] + 1;
            int a = 0, b = 0;
            while (a < m && b < n) {
                const int a0 = gapStart(y - 1, a), a1 = gapEnd(y - 1, a);
                const int b0 = gapStart(y, b), b1 = gapEnd(y, b);
                if (std::max(a0, b0) < std::min(a1, b1))
                    gaps.unite(gapFirst[y - 1] + a, gapFirst[y] + b);
                if (a1 < b1)
                    ++a;
                else
                    ++b;
            }
        }
        for (int g = 0; g < gapFirst[height]; ++g)
            if (border[g])
                border[gaps.find(g)] = 1;
        // A hole joins the runs on its two sides: they are one filled region.
        hole.assign(runs.size(), 0);
        for (int y = 1; y + 1 < height; ++y) {
            const int n = first[y + 1] - first[y] + 1;
            for (int g = 1; g + 1 < n; ++g)
                if (!border[gaps.find(gapFirst[y] + g)]) {
                    const int left = first[y] + g - 1;
                    hole[left] = 1;
                    regions.unite(left, left + 1);
                }
        }
    }

    // Bounding boxes of the regions, at their roots.
    struct Box {
        int x0, x1, y0, y1; // inclusive
    };
    std::vector<Box> box(runs.size());
    for (int y = 0; y < height; ++y)
        for (int r = first[y]; r < first[y + 1]; ++r) {
            const int root = regions.find(r);
            if (root == r) {
                box[r] = {runs[r].x0, runs[r].x1 - 1, y, y};
                continue;
            }
            Box& b = box[root]; // the root comes first, so it is set already
            b.x0 = std::min(b.x0, runs[r].x0);
            b.x1 = std::max(b.x1, runs[r].x1 - 1);
            b.y1 = y;
        }

    // A row without runs that is clear already is not written, so that others may read it
    // meanwhile (cleanupMask with MaskBits).
    for (int y = 0; y < height; ++y) {
        std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        if (first[y] == first[y + 1] && m[0] == 0 && std::memcmp(m, m + 1, width - 1) == 0)
            continue;
        std::memset(m, 0, width);
        for (int r = first[y]; r < first[y + 1]; ++r) {
            const Box& b = box[regions.find(r)];
            const double area = static_cast<double>(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
            if (area < minArea)
                continue;
            const int x1 = !hole.empty() && hole[r] ? runs[r + 1].x0 : runs[r].x1;
            std::memset(m + runs[r].x0, 255, x1 - runs[r].x0);
        }
    }
}

// The morphology steps and the labelling on the bits; the result to mask.
void cleanBits(BitMask& bits, cv::Mat& mask, int morphIterations, double minArea, bool fillHoles) {
    for (int i = 0; i < morphIterations; ++i)
        bits.erode<1>();
    for (int i = 0; i < morphIterations; ++i)
        bits.dilate<2>(); // the opening's dilation, then the closing's
    for (int i = 0; i < morphIterations; ++i)
        bits.erode<1>();
    labelAndRedraw(bits, mask, minArea, fillHoles);
}

// The labelling looks only at which pixels are set, and erosion and dilation (minimum and
// maximum) keep a pixel set exactly as their one-bit forms do, so one bit per pixel does.
bool cleansBits(double minArea, bool fillHoles) {
    return minArea > 0 || fillHoles;
}

void morphologyOnly(cv::Mat& mask, int morphIterations) {
    if (morphIterations > 0) {
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), morphIterations);
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), morphIterations);
    }
}

} // namespace

void MaskBits::create(cv::Size size) {
    width_ = size.width;
    height_ = size.height;
    words_ = (width_ + 63) / 64;
    bits_.resize(static_cast<std::size_t>(words_) * height_);
}

void MaskBits::packRow(int y, const std::uint8_t* row) {
    CV_DbgAssert(y >= 0 && y < height_);
    packBits(row, width_, bits_.data() + static_cast<std::size_t>(y) * words_);
}

void cleanupMask(cv::Mat& mask, int morphIterations, double minArea, bool fillHoles) {
    CV_Assert(mask.type() == CV_8UC1);
    if (mask.empty())
        return;
    if (!cleansBits(minArea, fillHoles)) {
        morphologyOnly(mask, morphIterations);
        return;
    }
    BitMask bits(mask);
    cleanBits(bits, mask, morphIterations, minArea, fillHoles);
}

void cleanupMask(cv::Mat& mask, MaskBits& packed, int morphIterations, double minArea,
                 bool fillHoles) {
    CV_Assert(mask.type() == CV_8UC1 && packed.size() == mask.size());
    if (mask.empty() || (morphIterations <= 0 && !cleansBits(minArea, fillHoles)))
        return;
    BitMask bits(packed.width_, packed.height_, std::move(packed.bits_), std::move(packed.spare_));
    cleanBits(bits, mask, morphIterations, minArea, fillHoles);
    bits.release(packed.bits_, packed.spare_);
}

} // namespace bgm
