// Another project's program on the installed libbgmodels: FGD with the program's parameters on
// the frames given, the first of which starts the model; prints the last mask's foreground pixels.
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "bgmodels/bgmodels.h"
#include "bgmodels/program_params.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    cv::Ptr<bgm::BGStatModel> fgd =
        bgm::createFGDStatModel(cv::imread(argv[1]), bgm::programFGDParams());
    cv::Mat mask;
    for (int i = 2; i < argc; ++i) fgd->apply(cv::imread(argv[i]), mask);
    std::printf("%d\n", cv::countNonZero(mask));
}
