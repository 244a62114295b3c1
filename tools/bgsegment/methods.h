// The methods bgsegment runs, behind one interface: the first frame starts a method, every later
// frame updates it and yields a mask.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace bgseg {

class Method {
public:
    virtual ~Method() = default;
    // Creates the model from the first frame (CV_8UC3). Not timed.
    virtual void start(const cv::Mat& first) = 0;
    // One update with a later frame; mask receives the CV_8UC1 foreground mask. This call is
    // what is timed. The mask may share memory with the method and is valid until the next call.
    virtual void update(const cv::Mat& frame, cv::Mat& mask) = 0;
};

// name: one of methodNames(). Throws cv::Exception for an unknown name.
std::unique_ptr<Method> createMethod(const std::string& name);

} // namespace bgseg
