// The FGD model's tables and their memory: the interleaved tables of sixteen pixels with their
// pools, the per-pixel state, the learning rates. Nothing here has SIMD code; what is not
// inline is built once, in fgd/tables.cpp, for every code level. The per-pixel code of every
// level (fgd/kernel.simd.hpp) uses the accessors, which are always inlined and read raw pointers
// alone: an out-of-line copy built for a wider instruction set could stand in for the baseline's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "bgmodels/always_inline.h"

namespace bgm {
namespace detail {

// Tables of sixteen neighbouring pixels are interleaved: entry k of a group holds the same
// component of all sixteen, so that one SIMD register compares a feature against entry k of
// every pixel of the group at once.
constexpr int kLanes = 16;

// Probabilities are 16-bit integers q times a per-table scale: Pv = q / (kUnit * inv), with inv
// in [1, kMaxInv]. The decay of all entries by (1 - a) multiplies inv alone; when inv would pass
// kMaxInv the scale goes into the entries (they are renormalised) and entries that round to 0
// are cleared. Pv <= 1 keeps q <= kMaxInv * kUnit; Pvb, which a once-off change may raise past
// Pv, saturates at kMaxQ.
constexpr float kUnit = 16384.f;
constexpr float kMaxInv = 2.f;
constexpr std::uint32_t kMaxQ = 0xFFFF;

// One learning rate a.
struct Rate {
    float a;
    float unit; // a * kUnit: what a match adds at inv 1
    float grow; // 1 / (1 - a): inv's factor per update (infinite for a = 1)
    float keep; // 1 - a
};

inline Rate makeRate(float a) {
    const float keep = 1.f - a;
    return {a, a * kUnit, keep > 0.f ? 1.f / keep : std::numeric_limits<float>::infinity(), keep};
}

// Zero-filled memory for large tables, every page touched when made (see allocateZeroed).
// bytes of zero-filled memory, every page touched (none for 0 bytes); free it with std::free.
// Throws std::bad_alloc when the memory cannot be had.
void* allocateZeroed(std::size_t bytes);

template <typename T> class ZeroedBuffer {
public:
    explicit ZeroedBuffer(std::size_t n)
        : n_(n), data_(static_cast<T*>(allocateZeroed(n * sizeof(T)))) {}
    ~ZeroedBuffer() { std::free(data_); }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;

    BGR_ALWAYS_INLINE T* data() { return data_; }
    BGR_ALWAYS_INLINE const T* data() const { return data_; }
    BGR_ALWAYS_INLINE std::size_t size() const { return n_; }

private:
    std::size_t n_;
    T* data_ = nullptr;
};

// The tables of one kind (D feature components) of all pixels, in groups of kLanes pixels. An
// entry of a group takes one slot: kProbWords 16-bit words (q of the sixteen lanes, then qb),
// one cache line, and kFeatBytes bytes of features (the D components, sixteen bytes each), kept
// apart so that the search for a match reads features alone. The first `reserved` entries of
// every group have their slots reserved, one after another; the rest comes in chunks
// of at most kMaxChunk slots (as even as the rest allows) from the pool of the group's band, taken
// when a lane needs them and given back when no lane does. A band's pool is reserved when the
// tables are made, so the memory never grows; when it is used up, a table that would grow treats
// itself as full. Bands are only ever updated by one thread at a time.
template <int D> class GroupTables {
public:
    static constexpr int kProbWords = 2 * kLanes;
    static constexpr int kFeatBytes = kLanes * D;
    static constexpr int kMaxChunk = 8;

    // The counts that fix the tables' memory. poolShare: the part of what the entries past the
    // reserved entries of all groups would take that each band reserves (1: all of it).
    struct Shape {
        int entries, reserved, tailChunks, chunk;
        std::size_t groups, perBand, bands, bandChunks, poolStart, slots;
    };
    static Shape shape(int entries, int reserved, std::size_t groups, std::size_t groupsPerBand,
                       double poolShare);
    // The bytes tables of this shape take, all of it allocated when they are made.
    static std::size_t bytes(const Shape& s);

    explicit GroupTables(const Shape& s);
    GroupTables(int entries, int reserved, std::size_t groups, std::size_t groupsPerBand,
                double poolShare)
        : GroupTables(shape(entries, reserved, groups, groupsPerBand, poolShare)) {}
    GroupTables(const GroupTables&) = delete;
    GroupTables& operator=(const GroupTables&) = delete;

    BGR_ALWAYS_INLINE int reserved() const { return reserved_; }
    // Entries per chunk of the pool: the slots of a chunk lie one after another.
    BGR_ALWAYS_INLINE int chunk() const { return chunk_; }
    // Entries group g can hold now.
    BGR_ALWAYS_INLINE int capacity(std::size_t g) const {
        const int n = reserved_ + usedAt_[g] * chunk_;
        return n < entries_ ? n : entries_;
    }

    // Slot of entry k of group g, k < capacity(g), for its features and its probabilities. A
    // group's reserved entries lie one after another, so that an update reads its table from the
    // top down as one stretch of memory, which the hardware fetches ahead on its own (with entry k
    // of neighbouring groups together instead, each entry read would lie in a page of its own).
    BGR_ALWAYS_INLINE std::size_t slot(std::size_t g, int k) const {
        if (k < reserved_)
            return g * reserved_ + static_cast<std::size_t>(k);
        return poolSlot(g, k);
    }
    BGR_ALWAYS_INLINE std::uint16_t* probs(std::size_t slot) { return probs_ + slot * kProbWords; }
    BGR_ALWAYS_INLINE const std::uint16_t* probs(std::size_t slot) const {
        return probs_ + slot * kProbWords;
    }
    BGR_ALWAYS_INLINE std::uint8_t* feats(std::size_t slot) { return featAt_ + slot * kFeatBytes; }
    BGR_ALWAYS_INLINE const std::uint8_t* feats(std::size_t slot) const {
        return featAt_ + slot * kFeatBytes;
    }

    // Calls f(k, slot) for k in [0, n), n <= capacity(g).
    template <class F> BGR_ALWAYS_INLINE void forEntries(std::size_t g, int n, F&& f) const {
        const int inReserved = n < reserved_ ? n : reserved_;
        int k = 0;
        for (std::size_t s = slot(g, 0); k < inReserved; ++k, ++s)
            f(k, s);
        for (int c = 0; k < n; ++c) {
            std::size_t s = poolStart_ + chunkAt_[g * tailChunks_ + c] * chunk_;
            for (int m = 0; m < chunk_ && k < n; ++m, ++k, ++s)
                f(k, s);
        }
    }

    BGR_ALWAYS_INLINE std::size_t poolSlot(std::size_t g, int k) const {
        const Place& at = placeAt_[k - reserved_];
        return poolStart_ + chunkAt_[g * tailChunks_ + at.chunk] * chunk_ + at.offset;
    }

    // One more chunk for group g from its band's pool; false when the table is at its full
    // size or the pool is used up.
    bool grow(std::size_t g);

    // Gives back the chunks of group g that hold no entry below n.
    void fit(std::size_t g, int n);
    BGR_ALWAYS_INLINE bool hasChunks(std::size_t g) const { return usedAt_[g] != 0; }

    // All chunks back in their pools. The entries keep whatever they held: the counts of use say
    // what is valid.
    void clear();

    std::size_t bytes() const { return bytes(shape_); }

private:
    static constexpr std::size_t kAlignWords = 32; // a cache line
    int entries_, reserved_, tailChunks_, chunk_;
    std::size_t perBand_, bands_, bandChunks_, poolStart_, slots_;
    // Zero-filled when made, so that all pages are touched once and for all.
    ZeroedBuffer<std::uint16_t> probStore_;
    std::uint16_t* probs_; // probStore_ from its first cache-line boundary
    ZeroedBuffer<std::uint8_t> feats_;
    std::vector<std::uint32_t> chunkOf_; // per group: its chunks' numbers in the pool
    std::vector<std::uint8_t> used_;     // per group: chunks held
    std::vector<std::uint32_t> free_;    // per band: a stack of free chunks
    std::vector<std::uint32_t> freeTop_;
    // Per entry past the reserved ones: its chunk among the group's and its place in it, looked up
    // rather than divided out.
    struct Place {
        std::uint8_t chunk, offset;
    };
    std::vector<Place> places_;
    Shape shape_;
    // The data of feats_, chunkOf_, used_ and places_, for the accessors.
    std::uint8_t* featAt_;
    const std::uint32_t* chunkAt_;
    const std::uint8_t* usedAt_;
    const Place* placeAt_;
};

#if defined(__GNUC__)
// Asks for the cache lines of [p, p + bytes), to be read (kWrite 0) or written (1).
template <int kWrite> BGR_ALWAYS_INLINE void prefetchRange(const void* p, std::size_t bytes) {
    const char* c = static_cast<const char*>(p);
    const char* end = c + bytes;
    for (c -= reinterpret_cast<std::uintptr_t>(c) % 64; c < end; c += 64)
        __builtin_prefetch(c, kWrite);
}
#endif

// Asks for the probabilities and features of the first n entries of group g ahead of their use:
// how deep a group's update reaches changes from group to group, which the hardware cannot
// foresee. The entries of a run of slots lie one after another, and each of their cache lines is
// asked for once. The prefetches must be inlined into the update's loop, without a lambda: a
// function that does nothing but prefetch has no effect the compiler must keep, and its calls are
// dropped.
template <int D>
BGR_ALWAYS_INLINE void prefetchGroup(const GroupTables<D>& t, std::size_t g, int n) {
#if defined(__GNUC__)
    // The reserved entries, then the pool's chunks: runs of slots one after another.
    constexpr std::size_t probBytes = sizeof(std::uint16_t) * GroupTables<D>::kProbWords;
    for (int k = 0, run = t.reserved(); k < n; k += run, run = t.chunk()) {
        const std::size_t s = t.slot(g, k);
        const std::size_t m = static_cast<std::size_t>(n - k < run ? n - k : run);
        prefetchRange<1>(t.probs(s), m * probBytes);
        prefetchRange<0>(t.feats(s), m * GroupTables<D>::kFeatBytes);
    }
#else
    (void)t, (void)g, (void)n;
#endif
}

// n values of type T, one per pixel: what the per-pixel code needs of a std::vector, always
// inlined (see the top of this file).
template <typename T> class Plane {
public:
    Plane() = default;
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
    ~Plane() { std::free(data_); }

    BGR_ALWAYS_INLINE T& operator[](std::size_t i) { return data_[i]; }
    BGR_ALWAYS_INLINE const T& operator[](std::size_t i) const { return data_[i]; }
    BGR_ALWAYS_INLINE T* data() { return data_; }
    BGR_ALWAYS_INLINE const T* data() const { return data_; }
    BGR_ALWAYS_INLINE std::size_t size() const { return n_; }
    std::size_t capacity() const { return n_; }

    // n values, all v; throws std::bad_alloc when the memory cannot be had.
    void assign(std::size_t n, T v) {
        if (n != n_) {
            T* fresh = n ? static_cast<T*>(std::malloc(n * sizeof(T))) : nullptr;
            if (n && !fresh)
                throw std::bad_alloc();
            std::free(data_);
            data_ = fresh;
            n_ = n;
        }
        for (std::size_t i = 0; i < n; ++i)
            data_[i] = v;
    }

private:
    T* data_ = nullptr;
    std::size_t n_ = 0;
};

// Per-pixel state of one table kind, indexed by lane: lane l of group g at g * kLanes + l.
struct TableState {
    Plane<std::uint8_t> count;   // entries in use
    Plane<std::uint8_t> trained; // 0 or 1
    Plane<float> pb;             // background prior
    Plane<float> inv;            // the entries' scale, see kUnit
    Plane<std::uint32_t> s1, s2; // sums of q and qb over the first n1 entries in use
    static constexpr std::size_t kBytesPerPixel = 2 + 4 * sizeof(float);

    void reset(std::size_t n);
    // Asks for the probabilities' scale and prior and the sums of the sixteen pixels from i, if
    // there are that many: their cache lines are written, and their streams are more than the
    // hardware follows ahead on its own.
    BGR_ALWAYS_INLINE void prefetch(std::size_t i) const {
#if defined(__GNUC__)
        if (i + kLanes <= pb.size()) {
            __builtin_prefetch(inv.data() + i, 1);
            __builtin_prefetch(pb.data() + i, 1);
            __builtin_prefetch(s1.data() + i, 1);
            __builtin_prefetch(s2.data() + i, 1);
        }
#else
        (void)i;
#endif
    }
    // Asks for the counts and trained flags of the pixels from i, if there are that many: every
    // group reads them, two groups ahead for its prefetches, and a miss there holds up the whole
    // group's update.
    BGR_ALWAYS_INLINE void prefetchCounts(std::size_t i) const {
#if defined(__GNUC__)
        if (i + kLanes <= count.size()) {
            __builtin_prefetch(count.data() + i, 1);
            __builtin_prefetch(trained.data() + i, 1);
        }
#else
        (void)i;
#endif
    }
    std::size_t bytes() const;
};

// What a table kind's update needs of the parameters; its size is the tables' own.
struct TableParams {
    int n1, tol;
    float T;
};

// delta quantisation steps of 256 / levels, in grey levels, capped at 255: the match tolerance.
inline int tolerance(float delta, int levels) {
    const double t = std::round(static_cast<double>(delta) * 256.0 / levels);
    return static_cast<int>(std::min(t, 255.0));
}

// 1 - Pb below this skips the once-off change's division (the entries stay as they are).
constexpr float kOnceOffEpsilon = 1e-6f;

extern template class GroupTables<3>;
extern template class GroupTables<6>;

} // namespace detail
} // namespace bgm
