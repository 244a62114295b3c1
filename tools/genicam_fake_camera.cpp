// A GigE Vision camera made of software, for trying and testing the GenICam programs without a
// camera: Aravis's fake GigE Vision camera (GenApi XML, GVCP control, GVSP streaming over UDP)
// on one local address, whose picture is one of the project's synthetic scenes. The frame with
// GVSP block id n shows scene frame n - 1, the 16-bit ids counted on past their wrap (65535 is
// followed by 65536, not 1), so a receiver that counts them the same way knows the exact ground
// truth of every frame. Runs until SIGINT or SIGTERM.
//
//   genicam-fake-camera [--address A] [--serial S] [--scene still|dynamic|quadrants]
//                       [--lost-ratio R]
//
// --address: the local IPv4 address to serve on (default 127.0.0.1); --serial: the camera's
// serial number (default BGR0001); --scene: the picture; "quadrants" is four flat colours, red,
// green, blue and yellow, clockwise from the top left, for checking colour through each pixel
// format; --lost-ratio: the fraction (0 to 1) of stream packets dropped before sending.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <arv.h>
#include <opencv2/imgproc.hpp>

#include "scene/scene.h"

namespace {

struct Picture {
    std::string scene = "still";
    std::uint64_t lastId = 0; // block ids counted on past their wrap
    std::uint64_t wraps = 0;
    std::map<std::pair<int, int>, std::unique_ptr<scene::Scene>> scenes; // by size
};

// The frame as R, G, B for the buffer's size and frame id.
cv::Mat renderRgb(Picture& p, int width, int height, long index) {
    cv::Mat rgb(height, width, CV_8UC3);
    if (p.scene == "quadrants") {
        const cv::Vec3b colours[4] = {{200, 30, 30}, {30, 200, 30}, {200, 200, 30}, {30, 30, 200}};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int q = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
                rgb.at<cv::Vec3b>(y, x) = colours[q];
            }
        }
        return rgb;
    }
    auto& s = p.scenes[{width, height}];
    if (s == nullptr) {
        s = std::make_unique<scene::Scene>(p.scene, width, height);
    }
    cv::Mat bgr, truth;
    s->render(index, bgr, truth);
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// Colour of a Bayer site: 0 R, 1 G, 2 B; first is the colour of the sensor's top-left site in
// the order R G / G B read from (x % 2, y % 2).
int bayerSite(ArvPixelFormat f, int x, int y) {
    // Sites of the 2 x 2 cell, row by row.
    int cell[4];
    switch (f) {
    case ARV_PIXEL_FORMAT_BAYER_RG_8:
        cell[0] = 0, cell[1] = 1, cell[2] = 1, cell[3] = 2;
        break;
    case ARV_PIXEL_FORMAT_BAYER_BG_8:
        cell[0] = 2, cell[1] = 1, cell[2] = 1, cell[3] = 0;
        break;
    case ARV_PIXEL_FORMAT_BAYER_GR_8:
        cell[0] = 1, cell[1] = 0, cell[2] = 2, cell[3] = 1;
        break;
    default: // GB
        cell[0] = 1, cell[1] = 2, cell[2] = 0, cell[3] = 1;
        break;
    }
    return cell[(y % 2) * 2 + x % 2];
}

void fill(ArvBuffer* buffer, void* data, guint32, guint32, ArvPixelFormat format) {
    auto& p = *static_cast<Picture*>(data);
    // The buffer's data is writable and holds at least the payload of its size and format (the
    // fake camera checks that before it calls the pattern); its received size is still 0.
    auto* out =
        static_cast<unsigned char*>(const_cast<void*>(arv_buffer_get_data(buffer, nullptr)));
    const int w = arv_buffer_get_image_width(buffer);
    const int h = arv_buffer_get_image_height(buffer);
    if (out == nullptr || w <= 0 || h <= 0) {
        return;
    }
    const std::uint64_t id = arv_buffer_get_frame_id(buffer);
    if (id < p.lastId % 65535) {
        ++p.wraps;
    }
    p.lastId = id + 65535 * p.wraps;
    const cv::Mat rgb = renderRgb(p, w, h, static_cast<long>(p.lastId) - 1);
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    switch (format) {
    case ARV_PIXEL_FORMAT_RGB_8_PACKED:
        std::memcpy(out, rgb.data, pixels * 3);
        break;
    case ARV_PIXEL_FORMAT_MONO_8:
    case ARV_PIXEL_FORMAT_MONO_16: {
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        if (format == ARV_PIXEL_FORMAT_MONO_8) {
            std::memcpy(out, grey.data, pixels);
        } else {
            for (std::size_t i = 0; i < pixels; ++i) {
                out[2 * i] = 0; // little endian: the grey level in the high byte
                out[2 * i + 1] = grey.data[i];
            }
        }
        break;
    }
    case ARV_PIXEL_FORMAT_BAYER_RG_8:
    case ARV_PIXEL_FORMAT_BAYER_BG_8:
    case ARV_PIXEL_FORMAT_BAYER_GR_8:
    case ARV_PIXEL_FORMAT_BAYER_GB_8:
        for (int y = 0; y < h; ++y) {
            const auto* row = rgb.ptr<cv::Vec3b>(y);
            for (int x = 0; x < w; ++x) {
                out[static_cast<std::size_t>(y) * w + x] = row[x][bayerSite(format, x, y)];
            }
        }
        break;
    default:
        break;
    }
}

constexpr const char* kName = "genicam-fake-camera";

// The options, read by the parser and the help alike.
struct Option {
    const char* name;
    const char* argument; // nullptr for an option without one
    const char* help;
};

const Option kOptions[] = {
    {"--address", "A", "the local IPv4 address to serve on (default 127.0.0.1)"},
    {"--serial", "S", "the camera's serial number (default BGR0001)"},
    {"--scene", "NAME",
     "the picture: still, dynamic (moving objects) or quadrants (red, green,\n"
     "                      blue and yellow, clockwise from the top left, for checking colour)\n"
     "                      (default still)"},
    {"--lost-ratio", "R",
     "the fraction of stream packets dropped before sending, 0 to 1\n"
     "                      (default 0)"},
    {"--help", nullptr, "print this help and exit"},
    {"--version", nullptr, "print the version and exit"},
};

std::string usageLine() {
    std::string line = std::string("Usage: ") + kName;
    for (const Option& o : kOptions)
        if (o.argument != nullptr)
            line += std::string(" [") + o.name +
                    (o.argument != nullptr ? std::string(" ") + o.argument : "") + "]";
    return line + "\n";
}

void printHelp() {
    std::string text =
        usageLine() +
        "\nA GigE Vision camera made of software, for trying and testing the GenICam\n"
        "programs without a camera: Aravis's fake camera (GenApi XML, GVCP control,\n"
        "GVSP streaming over UDP) on one local address, showing one of the\n"
        "project's synthetic scenes. Runs until SIGINT or SIGTERM.\n\nOptions:\n";
    for (const Option& o : kOptions) {
        std::string names =
            std::string(o.name) + (o.argument != nullptr ? std::string(" ") + o.argument : "");
        names.resize(20, ' ');
        text += "  " + names + o.help + "\n";
    }
    text += "\nExit status: 0 when stopped by a signal; 1 when it cannot serve on the address;\n"
            "2 for a usage error.\n";
    std::fputs(text.c_str(), stdout);
}

int usageError(const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", kName,
                 problem.c_str(), usageLine().c_str(), kName);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    std::string serial = "BGR0001";
    double lostRatio = 0.0;
    Picture picture;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", kName, BGR_VERSION);
            return 0;
        }
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (a == o.name && o.argument != nullptr)
                option = &o;
        if (option == nullptr)
            return usageError(a.rfind('-', 0) == 0 ? "unknown option '" + a + "'"
                                                   : "unexpected argument '" + a + "'");
        if (i + 1 >= argc)
            return usageError("option '" + a + "' needs a value (" + option->argument + ")");
        const std::string v = argv[++i];
        if (a == "--address") {
            address = v;
        } else if (a == "--serial") {
            serial = v;
        } else if (a == "--scene") {
            if (v != "still" && v != "dynamic" && v != "quadrants")
                return usageError("--scene '" + v + "': not still, dynamic or quadrants");
            picture.scene = v;
        } else if (a == "--lost-ratio") {
            char* end = nullptr;
            lostRatio = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(lostRatio >= 0.0 && lostRatio <= 1.0))
                return usageError("--lost-ratio '" + v + "': not a number from 0 to 1");
        }
    }

    // The stop signals are taken by sigwait below, in this thread only.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    ArvGvFakeCamera* camera = arv_gv_fake_camera_new(address.c_str(), serial.c_str());
    if (camera == nullptr || !arv_gv_fake_camera_is_running(camera)) {
        std::fprintf(stderr,
                     "genicam-fake-camera: cannot serve on %s (not an address of this machine, or "
                     "another camera serves there)\n",
                     address.c_str());
        if (camera != nullptr) {
            g_object_unref(camera);
        }
        return 1;
    }
    g_object_set(camera, "gvsp-lost-ratio", lostRatio, nullptr);
    arv_fake_camera_set_fill_pattern(arv_gv_fake_camera_get_fake_camera(camera), fill, &picture);
    std::printf("genicam-fake-camera %s serving on %s, scene %s\n", serial.c_str(), address.c_str(),
                picture.scene.c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    g_object_unref(camera);
    arv_shutdown();
    return 0;
}
