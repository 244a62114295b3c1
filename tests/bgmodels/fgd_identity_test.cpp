// The FGD model's masks, at every code level, are those of the model as it was before its code was
// restructured for speed: the first 100 frames of vtest and of the scenes "still" and "dynamic"
// (640 x 480, the program's parameters), each sequence's masks and last background hashed. A
// change of the model that changes a mask fails here; one meant to change them records the new
// hashes with bench/fgd_mask_hashes 100 1 (whose lines these are). A binary of its own, left out
// of the sanitizer stage: the model's memory use is checked by the other tests.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/fgd/levels.h"
#include "bgmodels/program_params.h"
#include "scene/scene.h"
#include "tests/bgmodels/footage.h"
#include "tests/bgmodels/mask_hash.h"

namespace {

constexpr int kFrames = 100;

struct Recorded {
    const char* source;
    std::uint64_t masks, background;
};
const Recorded kRecorded[] = {
    {"vtest", 0x82cb3245523d7460ull, 0x9e78530d8c57be2full},
    {"still", 0xcd19c4ef80347ea6ull, 0x347382da03725d92ull},
    {"dynamic", 0x85a84b0021c5d016ull, 0x256778e72fe8bcd3ull},
};

TEST(FgdIdentity, MasksAreThoseRecordedAtEveryCodeLevel) {
    for (const Recorded& r : kRecorded) {
        std::vector<cv::Mat> frames;
        const std::string source = r.source;
        if (source == "vtest") {
            frames = footage::vtestFrames(kFrames);
            if (static_cast<int>(frames.size()) < kFrames) {
                ADD_FAILURE() << "footage not available: " << footage::vtestPath();
                continue;
            }
        } else {
            const scene::Scene sc(source, 640, 480, 1);
            frames.resize(kFrames);
            cv::Mat truth;
            for (int i = 0; i < kFrames; ++i)
                sc.render(i, frames[i], truth);
        }
        for (const bgm::detail::CodeLevel& level : bgm::detail::fgdCodeLevels()) {
            auto model =
                bgm::detail::createFGDStatModelAt(level, frames[0], bgm::programFGDParams());
            std::uint64_t masks = maskhash::kStart, background = maskhash::kStart;
            cv::Mat mask;
            for (int i = 1; i < kFrames; ++i) {
                model->apply(frames[i], mask);
                maskhash::add(masks, mask);
            }
            maskhash::add(background, model->background());
            EXPECT_EQ(masks, r.masks) << source << ", level " << level.name << ": masks";
            EXPECT_EQ(background, r.background)
                << source << ", level " << level.name << ": background";
        }
    }
}

} // namespace
