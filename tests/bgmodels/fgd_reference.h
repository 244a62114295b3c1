// The FGD update in its plain form, serial and in float, written to be read against the model's
// description: the oracle the library's fast form is compared with.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "bgmodels/bgmodels.h"

namespace fgdref {

// Change detection's threshold of one channel from its histogram of absolute differences.
int changeThreshold(const std::array<long long, 256>& hist);

class FGDReference {
public:
    // Parameters are assumed valid (the library validates them).
    FGDReference(const cv::Mat& firstFrame, const bgm::FGDStatModelParams& params);

    // One update with the library's learning-rate contract; mask receives 255 / 0.
    void apply(const cv::Mat& frame, cv::Mat& mask, double learningRate = -1);

    const cv::Mat& background() const { return background_; }
    const cv::Mat& foreground() const { return foreground_; }
    bool stateIsFinite() const;

private:
    struct Entry {
        float Pv = 0.f;
        float Pvb = 0.f;
        unsigned char v[6] = {0, 0, 0, 0, 0, 0};
    };
    struct Table {
        std::vector<Entry> entries; // N2 entries, sorted by Pv, largest first; Pv 0: unused
        float Pb = 0.f;
        bool trained = false;
    };
    struct Pixel {
        Table colour;
        Table cooc;
    };

    void reset(const cv::Mat& frame);
    bool foregroundByTable(const Table& t, int n1, const unsigned char* v, int dims, int tol) const;
    void updateTable(Table& t, int n1, const unsigned char* v, int dims, int tol, float a, bool bg);

    bgm::FGDStatModelParams p_;
    int deltaC_, deltaCC_;
    std::vector<Pixel> pixels_;
    cv::Mat background_, previous_, Ftd_, Fbd_, foreground_;
};

} // namespace fgdref
