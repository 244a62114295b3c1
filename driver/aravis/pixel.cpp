#include "driver/aravis/pixel.h"

#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace genicam {

namespace {

struct FormatRow {
    std::uint32_t code;
    const char* name;
    int bytesPerPixelTimes2; // YUV422 takes 2 bytes per pixel, Bayer and Mono 1, RGB 3
};

// In the order of preference for a colour mode: a sensor's own mosaic first (a third of the
// bandwidth of RGB8, and what colour cameras deliver natively), then the converted codings.
constexpr FormatRow kFormats[] = {
    {kBayerRG8, "BayerRG8", 2},           {kBayerBG8, "BayerBG8", 2}, {kBayerGR8, "BayerGR8", 2},
    {kBayerGB8, "BayerGB8", 2},           {kRGB8, "RGB8", 6},         {kBGR8, "BGR8", 6},
    {kYUV422_8_UYVY, "YUV422_8_UYVY", 4}, {kYUV422_8, "YUV422_8", 4}, {kMono8, "Mono8", 2},
};

const FormatRow* find(std::uint32_t code) {
    for (const FormatRow& row : kFormats) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

bool convertible(std::uint32_t pixelFormat) {
    return find(pixelFormat) != nullptr;
}

std::string pixelFormatName(std::uint32_t pixelFormat) {
    if (const FormatRow* row = find(pixelFormat)) {
        return row->name;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(pixelFormat));
    return hex;
}

bool pixelFormatByName(const std::string& name, std::uint32_t* pixelFormat) {
    for (const FormatRow& row : kFormats) {
        if (name == row.name) {
            *pixelFormat = row.code;
            return true;
        }
    }
    return false;
}

bool choosePixelFormat(const std::vector<std::uint32_t>& offered, bool grey,
                       std::uint32_t* chosen) {
    auto offers = [&](std::uint32_t code) {
        for (std::uint32_t f : offered) {
            if (f == code) {
                return true;
            }
        }
        return false;
    };
    if (grey && offers(kMono8)) {
        *chosen = kMono8;
        return true;
    }
    // kFormats is in the order of preference for colour.
    for (const FormatRow& row : kFormats) {
        if (offers(row.code)) {
            *chosen = row.code;
            return true;
        }
    }
    return false;
}

std::size_t frameBytes(std::uint32_t pixelFormat, int width, int height) {
    const FormatRow* row = find(pixelFormat);
    if (row == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           static_cast<std::size_t>(row->bytesPerPixelTimes2) / 2;
}

int toRgb(const Frame& frame, unsigned char* buffer, unsigned long length) {
    const std::size_t need = frameBytes(frame.pixelFormat, frame.width, frame.height);
    if (buffer == nullptr || need == 0 || frame.data.size() < need ||
        length < static_cast<unsigned long>(frame.width) * frame.height * 3) {
        return 1;
    }
    // YUV422 rows have an even number of pixels; OpenCV refuses others.
    const bool yuv = frame.pixelFormat == kYUV422_8 || frame.pixelFormat == kYUV422_8_UYVY;
    if (yuv && frame.width % 2 != 0) {
        return 1;
    }
    void* src = const_cast<unsigned char*>(frame.data.data());
    cv::Mat out(frame.height, frame.width, CV_8UC3, buffer);
    // OpenCV names a Bayer pattern by the second row's first two pixels: a sensor whose first
    // row starts R, G (GenICam's BayerRG) is OpenCV's BG pattern.
    switch (frame.pixelFormat) {
    case kRGB8:
        cv::Mat(frame.height, frame.width, CV_8UC3, src).copyTo(out);
        break;
    case kBGR8:
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC3, src), out, cv::COLOR_BGR2RGB);
        break;
    case kYUV422_8_UYVY:
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC2, src), out, cv::COLOR_YUV2RGB_UYVY);
        break;
    case kYUV422_8:
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC2, src), out, cv::COLOR_YUV2RGB_YUYV);
        break;
    case kBayerRG8:
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC1, src), out, cv::COLOR_BayerBG2RGB);
        break;
    case kBayerBG8:
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC1, src), out, cv::COLOR_BayerRG2RGB);
        break;
    case kBayerGR8:
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC1, src), out, cv::COLOR_BayerGB2RGB);
        break;
    case kBayerGB8:
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC1, src), out, cv::COLOR_BayerGR2RGB);
        break;
    default: // Mono8
        cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC1, src), out, cv::COLOR_GRAY2RGB);
        break;
    }
    return 0;
}

} // namespace genicam
