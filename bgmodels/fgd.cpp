// FGD background model after Li, Huang, Gu & Tian (ACM Multimedia 2003): per pixel, a table of
// the colours seen while still and a table of the colour co-occurrences (previous, current)
// seen while moving, each entry with its probability Pv and its probability given background
// Pvb, and a background prior Pb per table; a pixel is background when 2 Pvb Pb > Pv.
//
// Features are kept at full 8-bit resolution. Lc and Lcc set the quantisation step 256 / L;
// a feature matches a table entry when every component lies within delta steps of it, that is
// within deltaC = round(delta * 256 / Lc) grey levels (deltaCC likewise with Lcc).
//
// learningRate of apply: negative uses alpha1, alpha2 and alpha3; 0 computes the mask and
// changes nothing of the model; 1 makes the model as if created from this frame (empty mask);
// a value in (0, 1) takes the place of all three rates for this update (the threshold alpha2
// of the classification stays as given). NaN and values above 1 are refused.
//
// One update with frame I, step by step, in the order the steps run (where each is written):
//   1. Change detection: per channel, the histograms of |I - previous| and |I - background|
//      (fgd/change.h, StripeCounter), and from them the thresholds (changeThreshold).
//   2. Classification, where a change mask is set (fgd/kernel.simd.hpp, classifyRow): the masks
//      Ftd and Fbd (changeMasksRow), then Bayes' test on the co-occurrence table where Ftd is set,
//      on the colour table where only Fbd is (fgd/rule.h, isForeground).
//   3. Clean-up of the mask (common.h, cleanupMask).
//   4. A global change, more than half of the picture foreground in step 2, marks every table
//      trained (work, and learnRow).
//   5. Learning, per pixel with the final mask (fgd/kernel.simd.hpp, learnRow; fgd/rule.h, learn):
//      the co-occurrence table where Ftd is set or it is untrained, the colour table where Ftd is
//      clear, each in the same steps: decay (with renormalise where the scale leaves its range),
//      bestMatch, finish (the prior, the matched or new entry, the re-sort, the sums, the trained
//      flag, onceOffChange); then the reference background, blended (blend) or replaced.
//   6. The previous frame becomes I (learnRow).
//
// Layout, chosen for memory and speed: the tables of sixteen neighbouring pixels are interleaved
// (GroupTables), so that the search for a match runs over all sixteen at once; probabilities
// are 16-bit integers under a per-table scale that takes the common decay, so an update writes
// only the entry it changes; the first entries of every table are reserved, the rest comes from
// pools of fixed size per band of rows, so the memory is taken once, when the model is made. The
// per-pixel work runs over bands of rows with cv::parallel_for_; only the change-detection
// histograms (summed from per-thread parts) and the mask clean-up are global, so the mask does
// not depend on the number of threads.
//
// One update is one parallel loop whose threads take bands step by step (see work). Each thread
// has a home, a run of neighbouring bands that it takes first at every step of every update, so
// that a band's rows and tables are mostly still in the caches of the core that last worked on
// them; a thread that has run out of its own takes another home's. The loop's one contract with
// the rest of the library: while the mask is cleaned, bands with no foreground pixel within
// perform_morphing rows are learnt at the same time, which reads their mask rows; cleanupMask
// promises not to write rows that were clear and end up clear (see common.h), which are all the
// rows of those bands. The scheduler is kept over plain phases (one cv::parallel_for_
// per step) because it is faster on all threads; on one thread they take the same time.
//
// This file holds the model class: its state and its scheduler, built once for every processor,
// and its factory. The per-pixel code, built once per code level, is in fgd/kernel.simd.hpp (the
// per-row steps), fgd/rule.h over fgd/lanes.h (the rule for the lanes of a group), fgd/change.h
// (the change detection); the model calls the level it is made with (fgd/levels.cpp picks it)
// through that level's FgdKernel (fgd/kernel.h). The tables are in fgd/tables.h.
#include "bgmodels/bgmodels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <opencv2/core/utility.hpp>

#include "bgmodels/common.h"
#include "bgmodels/fgd/change.h"
#include "bgmodels/fgd/kernel.h"
#include "bgmodels/fgd/levels.h"
#include "bgmodels/model_params.h"
#include "bgmodels/params_io.h"

namespace bgm {
namespace detail {
namespace {

constexpr const char* kWho = "FGD";

// Entries every table has reserved; still pixels in real footage use a few colours and one or
// two co-occurrences, busy ones more. Twelve rather than sixteen: a smaller state, read faster,
// while the tables that need more draw on the pools.
constexpr int kReservedEntries = 12;

// Rows per band: the unit of the pools and of the work split.
constexpr int kBandRows = 8;

// The pools of a band hold this share of what the entries past the reserved ones of all its tables
// would take, which keeps a 640 x 480 model with the program's tables under 150 MB; pictures
// whose full tables take little reserve all of it.
constexpr double kPoolShare = 0.5;
constexpr std::size_t kFullPoolBytes = std::size_t(16) << 20;

template <int D> double poolShare(int entries, std::size_t pixels) {
    const std::size_t tail = static_cast<std::size_t>(std::max(0, entries - kReservedEntries));
    return tail * pixels * (4 + D) <= kFullPoolBytes ? 1.0 : kPoolShare;
}

// The lanes of a picture's groups: its pixels, and at the end of each row the lanes that a group
// of kLanes has beyond the picture (none where the width is a multiple of kLanes).
std::size_t lanesOf(cv::Size size) {
    const std::size_t perRow = (static_cast<std::size_t>(size.width) + kLanes - 1) / kLanes;
    return perRow * kLanes * static_cast<std::size_t>(size.height);
}

// The shapes of a picture's tables of each kind.
GroupTables<3>::Shape colourShape(cv::Size size, const FGDStatModelParams& p) {
    const std::size_t perRow = (static_cast<std::size_t>(size.width) + kLanes - 1) / kLanes;
    const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
    return GroupTables<3>::shape(p.N2c, kReservedEntries, perRow * size.height, perRow * kBandRows,
                                 poolShare<3>(p.N2c, pixels));
}
GroupTables<6>::Shape coocShape(cv::Size size, const FGDStatModelParams& p) {
    const std::size_t perRow = (static_cast<std::size_t>(size.width) + kLanes - 1) / kLanes;
    const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
    return GroupTables<6>::shape(p.N2cc, kReservedEntries, perRow * size.height, perRow * kBandRows,
                                 poolShare<6>(p.N2cc, pixels));
}

// What stateBytes of a model of this size will be: all of it is taken when the model is made.
std::size_t stateBytesFor(cv::Size size, const FGDStatModelParams& p) {
    const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
    return GroupTables<3>::bytes(colourShape(size, p)) + GroupTables<6>::bytes(coocShape(size, p)) +
           2 * TableState::kBytesPerPixel * lanesOf(size) + (3 + 3 + 1 + 1 + 1) * pixels +
           static_cast<std::size_t>(size.height) * detail::quietBlocks(size.width);
}

[[noreturn]] void refuseSize(cv::Size size, std::size_t bytes, const char* why) {
    CV_Error(cv::Error::StsNoMem,
             cv::format("%s: the state of a %dx%d picture takes %zu bytes (%.1f MB), %s", kWho,
                        size.width, size.height, bytes, static_cast<double>(bytes) / 1e6, why));
}

// Checks the frame and the parameters, and that the state fits in the memory available, before
// anything is allocated: all of the state is touched when it is made, so a state larger than
// the memory would not fail cleanly later but drive the system out of memory.
const FGDStatModelParams& checked(const cv::Mat& firstFrame, const FGDStatModelParams& params) {
    checkFrame(firstFrame, cv::Size(), kWho);
    validateParams(params);
    const std::size_t bytes = stateBytesFor(firstFrame.size(), params);
    const std::size_t available = availableMemoryBytes();
    if (available != 0 && bytes > available)
        refuseSize(firstFrame.size(), bytes,
                   cv::format("more than the %zu bytes of memory available", available).c_str());
    return params;
}

// A change counter of a code level, freed by that level.
class ChangeCounter {
public:
    explicit ChangeCounter(const FgdKernel& k) : k_(k), counter_(k.newCounter()) {}
    ~ChangeCounter() { k_.deleteCounter(counter_); }
    ChangeCounter(const ChangeCounter&) = delete;
    ChangeCounter& operator=(const ChangeCounter&) = delete;

    void clear() { k_.clearCounter(counter_); }
    // Rows [rows.start, rows.end) of frame against previous and background, all CV_8UC3 of one
    // size; with quiet (CV_8UC1, frame.rows x quietBlocks(frame.cols)), their quiet flags.
    void addRows(const cv::Mat& frame, const cv::Mat& previous, const cv::Mat& background,
                 cv::Range rows, cv::Mat* quiet) {
        for (int y = rows.start; y < rows.end; ++y)
            k_.countRow(counter_, frame.ptr<std::uint8_t>(y), previous.ptr<std::uint8_t>(y),
                        background.ptr<std::uint8_t>(y), frame.cols,
                        quiet ? quiet->ptr<std::uint8_t>(y) : nullptr);
    }
    void addTo(ChangeCounts& td, ChangeCounts& bd) const { k_.addCounts(counter_, td, bd); }
    void addTo(Histograms& h) const { addTo(h.td, h.bd); }

private:
    const FgdKernel& k_;
    void* counter_;
};

class FGDStatModel final : public BGStatModel {
public:
    FGDStatModel(const FgdKernel& kernel, const cv::Mat& firstFrame,
                 const FGDStatModelParams& params)
        : k_(kernel), p_(checked(firstFrame, params)), size_(firstFrame.size()),
          groupsPerRow_((size_.width + kLanes - 1) / kLanes), colour_(colourShape(size_, p_)),
          cooc_(coocShape(size_, p_)) {
        colourP_ = {p_.N1c, detail::tolerance(p_.delta, p_.Lc), p_.T};
        coocP_ = {p_.N1cc, detail::tolerance(p_.delta, p_.Lcc), p_.T};
        reset(firstFrame);
    }

    void apply(cv::InputArray image, cv::OutputArray fgmask, double learningRate) override {
        const cv::Mat frame = image.getMat();
        checkFrame(frame, size_, kWho);
        if (std::isnan(learningRate) || learningRate > 1.0)
            CV_Error(cv::Error::StsOutOfRange,
                     cv::format("%s: learningRate must be at most 1, got %g", kWho, learningRate));
        if (learningRate == 1.0) {
            reset(frame);
        } else {
            update(frame, learningRate);
        }
        if (fgmask.needed())
            foreground_.copyTo(fgmask);
    }

    void getBackgroundImage(cv::OutputArray backgroundImage) const override {
        background_.copyTo(backgroundImage);
    }

    const cv::Mat& background() const override { return background_; }
    const cv::Mat& foreground() const override { return foreground_; }

    bool stateIsFinite() const override {
        for (const TableState* st : {&colourSt_, &coocSt_})
            for (std::size_t i = 0; i < st->pb.size(); ++i)
                if (!std::isfinite(st->pb[i]) || !std::isfinite(st->inv[i]))
                    return false;
        return true; // the tables hold integers
    }

    std::size_t stateBytes() const override {
        const std::size_t images = background_.total() * background_.elemSize() +
                                   previous_.total() * previous_.elemSize() + ftd_.total() +
                                   fbd_.total() + foreground_.total() + quiet_.total();
        return colour_.bytes() + cooc_.bytes() + colourSt_.bytes() + coocSt_.bytes() + images;
    }

private:
    // As if created from frame: empty tables, priors 0, untrained, background = frame.
    void reset(const cv::Mat& frame) {
        colourSt_.reset(lanesOf(size_));
        coocSt_.reset(lanesOf(size_));
        colour_.clear();
        cooc_.clear();
        frame.copyTo(background_);
        frame.copyTo(previous_);
        quiet_.create(size_.height, detail::quietBlocks(size_.width), CV_8UC1);
        ftd_.create(size_, CV_8UC1);
        fbd_.create(size_, CV_8UC1);
        foreground_.create(size_, CV_8UC1);
        ftd_.setTo(0);
        fbd_.setTo(0);
        foreground_.setTo(0);
    }

    // Bands are the unit of the work split: every pixel's result is the same whichever thread
    // takes its band.
    int bands() const { return (size_.height + kBandRows - 1) / kBandRows; }
    cv::Range bandRows(int b) const {
        return cv::Range(b * kBandRows, std::min(size_.height, (b + 1) * kBandRows));
    }

    void update(const cv::Mat& frame, double learningRate) {
        const bool own = learningRate < 0.0;
        const float lr = static_cast<float>(learningRate);
        Update u(frame, learningRate != 0.0, makeRate(own ? p_.alpha2 : lr),
                 makeRate(own ? p_.alpha3 : lr), own ? p_.alpha1 : lr);
        const int nBands = bands();
        const int workers = std::clamp(cv::getNumThreads(), 1, nBands);
        fgBits_.create(size_);
        while (static_cast<int>(counters_.size()) < workers)
            counters_.push_back(std::make_unique<ChangeCounter>(k_));
        if (static_cast<int>(bandCost_.size()) != nBands) {
            bandCost_.assign(nBands, 0.0);
            learnOrder_.resize(nBands);
            bandFg_.resize(nBands);
        }
        if (homes_ != workers) {
            homes_ = workers;
            stepNext_ = std::make_unique<std::atomic<int>[]>(2 * static_cast<std::size_t>(workers));
            early_ = std::make_unique<Queue[]>(workers);
            late_ = std::make_unique<Queue[]>(workers);
            bandHome_.resize(nBands);
            for (int h = 0; h < workers; ++h)
                for (int b = homeStart(h); b < homeStart(h + 1); ++b)
                    bandHome_[b] = h;
        }
        for (int step = 0; step < 2; ++step)
            for (int h = 0; h < workers; ++h)
                stepNext_[step * workers + h].store(homeStart(h), std::memory_order_relaxed);
        // The bands that took longest to learn last time go first, so that no thread is left
        // with a long one at the end.
        for (int b = 0; b < nBands; ++b)
            learnOrder_[b] = b;
        std::stable_sort(learnOrder_.begin(), learnOrder_.end(),
                         [&](int a, int b) { return bandCost_[a] > bandCost_[b]; });
        cv::parallel_for_(cv::Range(0, workers),
                          [&](const cv::Range& r) { work(u, r.start, homeOfThisThread()); });
        if (u.error)
            std::rethrow_exception(u.error);
    }

    // Bands to learn, largest first: the thread of their home takes them from the front, another
    // that has run out of its own from the back.
    class Queue {
    public:
        // clear and push are called while no thread takes.
        void clear() {
            bands_.clear();
            front_ = back_ = 0;
        }
        void push(int b) {
            bands_.push_back(b);
            ++back_;
        }
        int take(bool front) {
            const std::lock_guard<std::mutex> lock(lock_);
            if (front_ >= back_)
                return -1;
            return front ? bands_[front_++] : bands_[--back_];
        }

    private:
        std::mutex lock_;
        std::vector<int> bands_;
        int front_ = 0, back_ = 0;
    };

    // One update, done by a single parallel loop: the threads take bands one at a time, step
    // by step, and the one that finishes a step's last band does the serial part that follows
    // (thresholds, clean-up) while the others wait for it, or learn the bands that the clean-up
    // leaves as they are. The threads thus stay busy across the steps instead of going to sleep
    // and being woken again, and a thread held up by the machine costs only its current band.
    // Only threads already at work are waited for, so the loop finishes however many of its
    // tasks run at once.
    struct Update {
        Update(const cv::Mat& f, bool l, const Rate& trained, const Rate& training, float a1)
            : frame(f), learn(l), rTrained(trained), rTraining(training), alpha1(a1) {}
        const cv::Mat& frame;
        bool learn;
        Rate rTrained, rTraining;
        float alpha1;
        std::atomic<int> done[2] = {}; // steps 1 and 2: bands finished
        std::atomic<long> fgCount{0};  // pixels classified foreground in step 2
        std::atomic<bool> thresholdsReady{false}, classified{false}, maskReady{false};
        std::atomic<bool> failed{false};
        std::mutex totalLock;
        detail::Histograms total; // step 1's, added up as the threads finish
        std::array<int, 3> thrTd{}, thrBd{};
        bool globalChange = false;
        std::mutex errorLock;
        std::exception_ptr error;
    };

    // Runs f; an exception is kept for update to throw and stops the others waiting.
    template <class F> static void guarded(Update& u, F&& f) {
        try {
            f();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(u.errorLock);
            if (!u.error)
                u.error = std::current_exception();
            u.failed.store(true, std::memory_order_release);
        }
    }

    // The next band of step 1 or 2 for a thread of this home: its own first, then any other
    // home's; -1 when all are taken (or the update failed).
    int takeBand(const Update& u, int step, int home) {
        for (int i = 0; i < homes_; ++i) {
            const int h = (home + i) % homes_;
            std::atomic<int>& next = stepNext_[step * homes_ + h];
            const int end = homeStart(h + 1);
            if (u.failed.load(std::memory_order_relaxed))
                return -1;
            if (next.load(std::memory_order_relaxed) >= end)
                continue;
            const int b = next.fetch_add(1, std::memory_order_relaxed);
            if (b < end)
                return b;
        }
        return -1;
    }

    // The next band to learn from queues q for a thread of this home: the largest left of its
    // own, else the smallest left of another home's; -1 when all are taken (or the update
    // failed).
    int takeBand(const Update& u, Queue* q, int home) {
        for (int i = 0; i < homes_; ++i) {
            if (u.failed.load(std::memory_order_relaxed))
                return -1;
            const int b = q[(home + i) % homes_].take(i == 0);
            if (b >= 0)
                return b;
        }
        return -1;
    }

    // Counts n bands of a step as finished; true for the thread that finishes the last one.
    bool finishStep(Update& u, int step, int n) const {
        return n > 0 && u.done[step].fetch_add(n, std::memory_order_acq_rel) + n == bands();
    }

    // Spins a little (the serial parts are short), then yields.
    static void await(const Update& u, const std::atomic<bool>& ready) {
        for (int spins = 0;
             !ready.load(std::memory_order_acquire) && !u.failed.load(std::memory_order_acquire);
             ++spins) {
            if (spins < 200)
                relax();
            else
                std::this_thread::yield();
        }
    }

    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }

    // slot: this call's own, for its change counter; home: the part of the picture this thread
    // works on first, the same from one update to the next.
    void work(Update& u, int slot, int home) {
        const cv::Mat& frame = u.frame;
        // Step 1: change detection histograms, counted per thread.
        int n = 0;
        for (int b; (b = takeBand(u, 0, home)) >= 0; ++n)
            guarded(u, [&] {
                if (n == 0)
                    counters_[slot]->clear();
                counters_[slot]->addRows(frame, previous_, background_, bandRows(b), &quiet_);
            });
        if (n > 0) {
            detail::Histograms part;
            counters_[slot]->addTo(part);
            const std::lock_guard<std::mutex> lock(u.totalLock);
            u.total.add(part);
        }
        if (finishStep(u, 0, n)) {
            guarded(u, [&] {
                for (int c = 0; c < 3; ++c) {
                    u.thrTd[c] = detail::changeThreshold(u.total.td[c]);
                    u.thrBd[c] = detail::changeThreshold(u.total.bd[c]);
                }
            });
            u.thresholdsReady.store(true, std::memory_order_release);
        }
        await(u, u.thresholdsReady);

        // Step 2: change masks and classification.
        n = 0;
        long fg = 0;
        for (int b; (b = takeBand(u, 1, home)) >= 0; ++n)
            guarded(u, [&] {
                const cv::Range rows = bandRows(b);
                long inBand = 0;
                const FgdPlanes m = planes();
                for (int y = rows.start; y < rows.end; ++y) {
                    inBand += k_.classifyRow(m, row(frame, y), u.thrTd, u.thrBd, p_.alpha2);
                    fgBits_.packRow(y, foreground_.ptr<std::uint8_t>(y));
                }
                bandFg_[b] = inBand;
                fg += inBand;
            });
        u.fgCount.fetch_add(fg, std::memory_order_relaxed);
        if (finishStep(u, 1, n)) {
            // Step 4: a global change marks every pixel's tables as trained.
            u.globalChange =
                u.fgCount.load(std::memory_order_relaxed) > static_cast<long>(size_.area()) / 2;
            if (u.learn)
                orderLearning();
            u.classified.store(true, std::memory_order_release);
            // Step 3: clean-up.
            guarded(u, [&] {
                cleanupMask(foreground_, fgBits_, p_.perform_morphing, p_.minArea,
                            p_.is_obj_without_holes != 0);
            });
            u.maskReady.store(true, std::memory_order_release);
        }
        if (!u.learn)
            return;

        // Steps 5 and 6: while the mask is cleaned, the bands it leaves as they are, then the
        // others, then what is left of the first.
        await(u, u.classified);
        while (!u.maskReady.load(std::memory_order_acquire)) {
            const int b = takeBand(u, early_.get(), home);
            if (b < 0)
                break;
            learnBand(u, b);
        }
        await(u, u.maskReady);
        for (int b; (b = takeBand(u, late_.get(), home)) >= 0;)
            learnBand(u, b);
        for (int b; (b = takeBand(u, early_.get(), home)) >= 0;)
            learnBand(u, b);
    }

    void learnBand(Update& u, int b) {
        guarded(u, [&] {
            const auto start = std::chrono::steady_clock::now();
            const cv::Range rows = bandRows(b);
            const FgdPlanes m = planes();
            const FgdRates rates{u.rTrained, u.rTraining, u.alpha1, u.globalChange};
            for (int y = rows.start; y < rows.end; ++y)
                k_.learnRow(m, row(u.frame, y), rates);
            bandCost_[b] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    }

    // Fills each home's queues in the order of learnOrder_: early_ with its bands that have no
    // foreground pixel within perform_morphing rows, whose mask the clean-up leaves as it is
    // (see cleanupMask), late_ with the others.
    void orderLearning() {
        const int reach = std::clamp(p_.perform_morphing, 0, size_.height);
        auto clear = [&](int b) {
            const cv::Range rows = bandRows(b);
            const int from = std::max(0, rows.start - reach) / kBandRows;
            const int to = std::min(size_.height - 1, rows.end - 1 + reach) / kBandRows;
            for (int c = from; c <= to; ++c)
                if (bandFg_[c] != 0)
                    return false;
            return true;
        };
        for (int h = 0; h < homes_; ++h) {
            early_[h].clear();
            late_[h].clear();
        }
        for (int b : learnOrder_)
            (clear(b) ? early_ : late_)[bandHome_[b]].push(b);
    }

    // Bands [homeStart(h), homeStart(h + 1)) are home h's.
    int homeStart(int h) const {
        return static_cast<int>(static_cast<long>(bands()) * h / homes_);
    }

    // The home of the calling thread: the threads of the pool keep theirs from one update to the
    // next, so that each band's rows and tables are mostly in the caches of the core that
    // worked on it last.
    int homeOfThisThread() {
        const std::thread::id me = std::this_thread::get_id();
        const std::lock_guard<std::mutex> lock(threadsLock_);
        auto it = std::find(threads_.begin(), threads_.end(), me);
        if (it == threads_.end()) {
            if (threads_.size() >= 256)
                threads_.clear();
            it = threads_.insert(threads_.end(), me);
        }
        return static_cast<int>(it - threads_.begin()) % homes_;
    }

    // What the per-row steps work on.
    FgdPlanes planes() {
        return {&colour_, &cooc_, &colourSt_,  &coocSt_,
                colourP_, coocP_, size_.width, groupsPerRow_};
    }
    FgdRow row(const cv::Mat& frame, int y) {
        return {y,
                frame.ptr<std::uint8_t>(y),
                previous_.ptr<std::uint8_t>(y),
                background_.ptr<std::uint8_t>(y),
                ftd_.ptr<std::uint8_t>(y),
                fbd_.ptr<std::uint8_t>(y),
                foreground_.ptr<std::uint8_t>(y),
                quiet_.ptr<std::uint8_t>(y)};
    }

    const FgdKernel& k_; // the code level's per-pixel steps
    FGDStatModelParams p_;
    cv::Size size_;
    int groupsPerRow_;
    TableParams colourP_{}, coocP_{};
    GroupTables<3> colour_; // N2c entries per pixel, sorted by Pv, in use first
    GroupTables<6> cooc_;   // N2cc entries per pixel, likewise
    TableState colourSt_, coocSt_;
    cv::Mat background_, previous_, ftd_, fbd_, foreground_;
    cv::Mat quiet_;   // per row, per block of pixels: no difference above 10 (see fgd/change.h)
    MaskBits fgBits_; // foreground_ as step 2 leaves it, packed for the clean-up
    std::vector<std::unique_ptr<ChangeCounter>> counters_; // step 1's, per thread
    std::vector<double> bandCost_; // per band: seconds its learning took last time
    std::vector<int> learnOrder_;  // bands by bandCost_, largest first
    int homes_ = 0;                // the threads' parts of the picture, see homeStart
    std::unique_ptr<std::atomic<int>[]> stepNext_; // steps 1 and 2: per home, its next band
    std::unique_ptr<Queue[]> early_, late_;        // per home, this update's, see orderLearning
    std::vector<int> bandHome_;                    // per band: its home
    std::mutex threadsLock_;
    std::vector<std::thread::id> threads_; // the threads that worked on the model, by home
    std::vector<long> bandFg_;             // per band: pixels classified foreground in step 2
};

// The model with the per-pixel steps of kernel's code level.
cv::Ptr<BGStatModel> makeFGDStatModel(const FgdKernel& kernel, const cv::Mat& firstFrame,
                                      const FGDStatModelParams& params) {
    try {
        return cv::makePtr<FGDStatModel>(kernel, firstFrame, params);
    } catch (const std::bad_alloc&) {
        refuseSize(firstFrame.size(), stateBytesFor(firstFrame.size(), params),
                   "which could not be allocated");
    }
}

} // namespace

cv::Ptr<BGStatModel> createFGDStatModelAt(const CodeLevel& level, const cv::Mat& firstFrame,
                                          const FGDStatModelParams& params) {
    return makeFGDStatModel(fgdKernelAt(level), firstFrame, params);
}

std::size_t fgdStateBytes(cv::Size size, const FGDStatModelParams& params) {
    return stateBytesFor(size, params);
}

void addChangeHistogramsAt(const CodeLevel& level, const cv::Mat& frame, const cv::Mat& previous,
                           const cv::Mat& background, cv::Range rows, ChangeCounts& td,
                           ChangeCounts& bd, cv::Mat* quiet) {
    CV_Assert(frame.type() == CV_8UC3 && previous.type() == CV_8UC3 &&
              background.type() == CV_8UC3 && previous.size() == frame.size() &&
              background.size() == frame.size() && 0 <= rows.start && rows.start <= rows.end &&
              rows.end <= frame.rows);
    CV_Assert(!quiet || (quiet->type() == CV_8UC1 && quiet->rows == frame.rows &&
                         quiet->cols == quietBlocks(frame.cols)));
    ChangeCounter counter(fgdKernelAt(level));
    counter.addRows(frame, previous, background, rows, quiet);
    counter.addTo(td, bd);
}

} // namespace detail

cv::Ptr<BGStatModel> createFGDStatModel(const cv::Mat& firstFrame,
                                        const FGDStatModelParams& params) {
    const detail::CodeLevel level = detail::fgdCodeLevel();
    auto make = [level](const cv::Mat& frame, const FGDStatModelParams& p) {
        return detail::createFGDStatModelAt(level, frame, p);
    };
    return detail::withStoredParams(make(firstFrame, params), params, make,
                                    [](const FGDStatModelParams& p) { validateParams(p); });
}

} // namespace bgm
