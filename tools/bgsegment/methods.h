// The methods bgsegment runs, behind one interface: the first frame starts a method, every later
// frame updates it and yields a mask. The rows are the method registry's (methods/), with
// bgsegment's own runavg after gmm; one table names them for the parser, the runner and the
// usage text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "methods/methods.h"

namespace bgseg {

class Method {
public:
    virtual ~Method() = default;
    // Starts the model with the first frame (CV_8UC3). Not timed.
    virtual void start(const cv::Mat& first) = 0;
    // One update with a later frame; mask receives the CV_8UC1 foreground mask. This call is
    // what is timed. The mask may share memory with the method and is valid until the next call.
    virtual void update(const cv::Mat& frame, cv::Mat& mask) = 0;
};

// One row of the table.
struct MethodRow {
    const char* name;                // as given to --method
    const char* help;                // one line for the usage text
    const methods::Method* registry; // its parameters; null for runavg, which has none
};

// The methods in the order of the usage text.
const std::vector<MethodRow>& methodTable();

// The table's names, in its order.
const std::vector<std::string>& methodNames();

// The table's row for a name; null when there is none.
const MethodRow* findMethod(const std::string& name);

// The method of that name with its parameters: params (of that method) or, when null, its
// defaults; FGD's size rule unless exact. Throws cv::Exception for a name that is not in the
// table, methods::ParamError for parameters that break a rule between them.
std::unique_ptr<Method> createMethod(const std::string& name,
                                     const methods::ParamSet* params = nullptr, bool exact = false);

} // namespace bgseg
