// One IEEE 1394 DCAM (IIDC) camera. Two libraries provide this class: driver/dc1394 (real
// cameras through libdc1394) and driver/sim (a simulated camera); a program links one of them.
//
// Every operation but the constructor and the destructor returns 0 on success unless its
// comment says otherwise. Format (0 to 2), mode (0 to 7) and rate code (0 to 7) are the DCAM
// codes.
#pragma once

#include <memory>

class C1394Camera {
public:
    C1394Camera();
    ~C1394Camera();
    C1394Camera(const C1394Camera&) = delete;
    C1394Camera& operator=(const C1394Camera&) = delete;

    // 0 when a camera is connected.
    int CheckLink();
    // Returns the camera to its start state; the argument selects the camera (0: the first).
    int InitCamera(int node);
    int SetVideoFormat(unsigned long format);
    int SetVideoMode(unsigned long mode);
    int SetVideoFrameRate(unsigned long rate);
    int StartImageAcquisition();
    // 0 when a new frame was taken; each 0 is one frame.
    int AcquireImage();
    // Writes the last frame as packed 8-bit R, G, B triples, row after row with no gap, into
    // buffer. Never writes more than length bytes: a buffer too short for the frame gets a
    // non-zero result and is left untouched.
    int getRGB(unsigned char* buffer, unsigned long length);
    int StopImageCapture();
    // The current format or mode, or -1 while none is set.
    int GetVideoFormat();
    int GetVideoMode();
    // Exactly 1 when the camera offers the mode (or the rate in that mode), else 0.
    int HasVideoMode(unsigned long format, unsigned long mode);
    int HasVideoFrameRate(unsigned long format, unsigned long mode, unsigned long rate);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
