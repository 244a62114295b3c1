// The methods bgsegment runs, behind one interface: the first frame starts a method, every later
// frame updates it and yields a mask. One registry names them for the parser, the runner and
// the usage text.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// One row of the registry.
struct MethodRow {
    const char* name; // as given to --method
    std::unique_ptr<Method> (*make)();
    const char* help; // one line for the usage text
};

// The methods in the order of the usage text.
const std::vector<MethodRow>& methodTable();

// The registry's names, in its order.
const std::vector<std::string>& methodNames();

// The registry's row for a name; null when there is none.
const MethodRow* findMethod(const std::string& name);

// Throws cv::Exception for a name that is not in the registry.
std::unique_ptr<Method> createMethod(const std::string& name);

} // namespace bgseg
