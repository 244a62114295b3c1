// The FGD model's tables: what of them is not inline, built once for every code level.
#include "bgmodels/fgd/tables.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace bgm {
namespace detail {

// On Linux the kernel is asked to back large buffers with huge pages where it can: the tables are
// read all over each frame, and with 4 KiB pages the address translations alone cost a good part
// of an update.
void* allocateZeroed(std::size_t bytes) {
    if (bytes == 0)
        return nullptr;
    void* data = nullptr;
#if defined(__linux__)
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (bytes >= kHuge) {
        // std::aligned_alloc wants a size that is a multiple of the alignment, so 3 MiB becomes 4
        // MiB here.
        const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        data = std::aligned_alloc(kHuge, rounded);
        if (data)
            madvise(data, rounded, MADV_HUGEPAGE);
    }
#endif
    // Reached for small buffers, and for large ones when the aligned allocation failed.
    if (!data)
        data = std::malloc(bytes);
    if (!data)
        throw std::bad_alloc();
    // Writing the zeros touches the pages now rather than during an update, and only after
    // madvise, so that these first faults can already get huge pages.
    std::memset(data, 0, bytes);
    return data;
}

// Splits the entries past the reserved ones into even chunks: 20 entries with 7 reserved leave 13,
// which gives 2 chunks of 7 slots. The one slot too many stays unused, since capacity() stops at
// entries.
template <int D>
typename GroupTables<D>::Shape GroupTables<D>::shape(int entries, int reserved, std::size_t groups,
                                                     std::size_t groupsPerBand, double poolShare) {
    Shape s{};
    s.entries = entries;
    s.reserved = std::min(entries, reserved);
    s.tailChunks = (entries - s.reserved + kMaxChunk - 1) / kMaxChunk;
    s.chunk = s.tailChunks ? (entries - s.reserved + s.tailChunks - 1) / s.tailChunks : 1;
    s.groups = groups;
    s.perBand = groupsPerBand;
    s.bands = (groups + groupsPerBand - 1) / groupsPerBand;
    // Rounded up and at least 1, so a band can lend a chunk however small poolShare is. With 10
    // groups per band, 2 tail chunks and a share of 0.25, a band gets 5.
    s.bandChunks = s.tailChunks == 0
                       ? 0
                       : std::max<std::size_t>(
                             1, static_cast<std::size_t>(std::ceil(
                                    poolShare * static_cast<double>(s.perBand * s.tailChunks))));
    s.poolStart = groups * static_cast<std::size_t>(s.reserved);
    s.slots = s.poolStart + s.bands * s.bandChunks * static_cast<std::size_t>(s.chunk);
    return s;
}

template <int D> std::size_t GroupTables<D>::bytes(const Shape& s) {
    // Mirrors the buffers and vectors the constructor sizes; a change to one must be made in the
    // other.
    return (s.slots * kProbWords + kAlignWords) * sizeof(std::uint16_t) + s.slots * kFeatBytes +
           (s.groups * static_cast<std::size_t>(s.tailChunks) + s.bands * s.bandChunks + s.bands) *
               sizeof(std::uint32_t) +
           s.groups + static_cast<std::size_t>(s.entries - s.reserved) * sizeof(Place);
}

// The buffer sizes are computed from members, so those must stay declared ahead of the buffers in
// the class.
template <int D>
GroupTables<D>::GroupTables(const Shape& s)
    : entries_(s.entries), reserved_(s.reserved), tailChunks_(s.tailChunks), chunk_(s.chunk),
      perBand_(s.perBand), bands_(s.bands), bandChunks_(s.bandChunks), poolStart_(s.poolStart),
      slots_(s.slots), probStore_(slots_ * kProbWords + kAlignWords), feats_(slots_ * kFeatBytes),
      chunkOf_(s.groups * tailChunks_), used_(s.groups), free_(bands_ * bandChunks_),
      freeTop_(bands_), shape_(s) {
    // Counted in 16-bit words: a buffer starting 16 bytes past a cache line has misalign 8 and
    // skips 24 words, which the extra kAlignWords leave room for.
    const std::size_t misalign =
        (reinterpret_cast<std::uintptr_t>(probStore_.data()) / sizeof(std::uint16_t)) % kAlignWords;
    probs_ = probStore_.data() + (misalign ? kAlignWords - misalign : 0);
    places_.reserve(static_cast<std::size_t>(entries_ - reserved_));
    for (int k = reserved_; k < entries_; ++k)
        places_.push_back({static_cast<std::uint8_t>((k - reserved_) / chunk_),
                           static_cast<std::uint8_t>((k - reserved_) % chunk_)});
    // The accessors read these raw pointers, so the vectors must not be resized from here on.
    featAt_ = feats_.data();
    chunkAt_ = chunkOf_.data();
    usedAt_ = used_.data();
    placeAt_ = places_.data();
    clear();
}

template <int D> bool GroupTables<D>::grow(std::size_t g) {
    if (capacity(g) >= entries_)
        return false;
    const std::size_t band = g / perBand_;
    if (freeTop_[band] == 0)
        return false;
    // Chunk numbers count through all bands, so poolSlot() needs no band. The chunk still holds
    // its last user's data.
    chunkOf_[g * tailChunks_ + used_[g]] = free_[band * bandChunks_ + --freeTop_[band]];
    ++used_[g];
    return true;
}

template <int D> void GroupTables<D>::fit(std::size_t g, int n) {
    // The last chunk goes once its first entry is n or later: with 7 reserved, chunks of 7 and 2
    // held, it starts at entry 14, so n = 14 frees it and n = 15 does not.
    while (used_[g] > 0 && reserved_ + (used_[g] - 1) * chunk_ >= n) {
        --used_[g];
        const std::size_t band = g / perBand_;
        free_[band * bandChunks_ + freeTop_[band]++] = chunkOf_[g * tailChunks_ + used_[g]];
    }
}

template <int D> void GroupTables<D>::clear() {
    std::fill(used_.begin(), used_.end(), 0);
    for (std::size_t b = 0; b < bands_; ++b) {
        freeTop_[b] = static_cast<std::uint32_t>(bandChunks_);
        for (std::size_t c = 0; c < bandChunks_; ++c) // taken from the lowest address up
            free_[b * bandChunks_ + c] =
                static_cast<std::uint32_t>(b * bandChunks_ + bandChunks_ - 1 - c);
    }
}

void TableState::reset(std::size_t n) {
    count.assign(n, 0);
    trained.assign(n, 0);
    pb.assign(n, 0.f);
    // The scale divides q, so its neutral value is 1, not 0.
    inv.assign(n, 1.f);
    s1.assign(n, 0);
    s2.assign(n, 0);
}

std::size_t TableState::bytes() const {
    return count.capacity() + trained.capacity() +
           (pb.capacity() + inv.capacity()) * sizeof(float) +
           (s1.capacity() + s2.capacity()) * sizeof(std::uint32_t);
}

// The header declares these two extern; another D needs a line in both places.
template class GroupTables<3>;
template class GroupTables<6>;

} // namespace detail
} // namespace bgm
