// numpy arrays as cv::Mat, and arguments parsed as cv2 parses them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "python/module.h"

namespace bgpy {

namespace {

// The OpenCV depth of a numpy array's elements, or -1 for a type OpenCV has no depth for.
int depthOf(const py::array& a) {
    // The isinstance tests compare element types and convert nothing. A type with no match, such
    // as bool, uint32 or a 64-bit integer, falls through to -1, which matOf turns into a refusal.
    if (py::isinstance<py::array_t<std::uint8_t>>(a))
        return CV_8U;
    if (py::isinstance<py::array_t<std::int8_t>>(a))
        return CV_8S;
    if (py::isinstance<py::array_t<std::uint16_t>>(a))
        return CV_16U;
    if (py::isinstance<py::array_t<std::int16_t>>(a))
        return CV_16S;
    if (py::isinstance<py::array_t<std::int32_t>>(a))
        return CV_32S;
    if (py::isinstance<py::array_t<float>>(a))
        return CV_32F;
    if (py::isinstance<py::array_t<double>>(a))
        return CV_64F;
    return -1;
}

// True when each row's elements lie packed (the row stride may be anything that keeps rows
// apart and aligned to the element size), so that a cv::Mat can cover the array's own memory.
bool matCanView(const py::array& a, int cn) {
    // Strides are in bytes. Reading shape(1) needs at least two dimensions, so both callers check
    // the dimensions first.
    const py::ssize_t item = a.itemsize();
    const py::ssize_t rows = a.shape(0), cols = a.shape(1);
    if (a.ndim() == 3 && cn > 1 && a.strides(2) != item)
        return false;
    // Neighbouring pixels must touch: a uint8 H x W x 3 array needs a stride of 3 here, and taking
    // every second column makes it 6, which fails. With a single column the stride is never used,
    // so its value doesn't matter.
    if (cols > 1 && a.strides(1) != cn * item)
        return false;
    // A crop 100 pixels wide from a 640-wide, 3-channel uint8 picture passes, as its row stride of
    // 1920 is at least 300. A vertically flipped view (negative stride) or a broadcast row (stride
    // 0) fails.
    if (rows > 1 && (a.strides(0) < cols * cn * item || a.strides(0) % item != 0))
        return false;
    return true;
}

} // namespace

void refuse(const std::string& message) {
    // Never returns, so the checks in matOf and matOver go straight on after calling it.
    throw Refusal{message};
}

std::string typeName(py::handle value) {
    return py::str(py::type::of(value).attr("__name__"));
}

std::string shapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(a.shape(i));
    // Written like a Python tuple: one dimension gives "(5,)", two give "(4, 5)".
    return text + (a.ndim() == 1 ? ",)" : ")");
}

cv::Mat matOf(const py::array& array, py::array& keep, const std::string& what) {
    const int depth = depthOf(array);
    if (depth < 0)
        refuse(what + ": numpy dtype " + std::string(py::str(array.dtype())) +
               " has no OpenCV counterpart (use uint8)");
    if (array.ndim() != 2 && array.ndim() != 3)
        refuse(what + ": expected an H x W or H x W x C array, got shape " + shapeText(array));
    const py::ssize_t channels = array.ndim() == 3 ? array.shape(2) : 1;
    // Comes after the type and dimension checks, so an empty array of a bad type is still refused.
    // keep stays untouched here, and H x W x 0 ends here too, which leaves channels at least 1
    // below.
    if (array.size() == 0)
        return cv::Mat();
    // cv::Mat holds its sizes as int, so this must precede the narrowing casts below.
    if (channels > CV_CN_MAX || array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        refuse(what + ": array of shape " + shapeText(array) + " is too large for OpenCV");
    const int cn = static_cast<int>(channels);
    // The returned Mat points into keep's memory without owning it: the caller must hold keep for
    // as long as it uses the Mat.
    keep = array;
    if (!matCanView(array, cn)) {
        // The copy may not fit in memory (a broadcast view of a huge shape, a small ulimit):
        // numpy then raises its MemoryError, which reaches the caller before anything has
        // changed. (py::array::ensure would hand back a null array and clear the error.)
        keep = py::module_::import("numpy").attr("ascontiguousarray")(array);
    }
    const int rows = static_cast<int>(keep.shape(0)), cols = static_cast<int>(keep.shape(1));
    // matCanView doesn't check the stride of a single row, so the step is worked out from the
    // packed width instead.
    const std::size_t step = rows > 1 ? static_cast<std::size_t>(keep.strides(0))
                                      : static_cast<std::size_t>(cols) * cn * keep.itemsize();
    return cv::Mat(rows, cols, CV_MAKETYPE(depth, cn), const_cast<void*>(keep.data()), step);
}

py::array_t<std::uint8_t> newImage(int rows, int cols, int cn, cv::Mat& view) {
    py::array_t<std::uint8_t> out = cn == 1 ? py::array_t<std::uint8_t>({rows, cols})
                                            : py::array_t<std::uint8_t>({rows, cols, cn});
    // view shares out's memory, which is not cleared, so the caller must write every pixel and
    // keep the array alive while using view.
    view = cv::Mat(rows, cols, CV_8UC(cn), out.mutable_data());
    return out;
}

py::array_t<std::uint8_t> toArray(const cv::Mat& image) {
    cv::Mat view;
    py::array_t<std::uint8_t> out = newImage(image.rows, image.cols, image.channels(), view);
    // copyTo writes into view's memory only if size and type already match, so image must be
    // 8-bit; otherwise it would allocate a new buffer and leave out unfilled.
    image.copyTo(view);
    return out;
}

cv::Mat matOver(const py::handle& target, int rows, int cols, int cn, const std::string& what) {
    if (!py::isinstance<py::array>(target))
        throw py::type_error("Argument '" + what + "' must be a numpy array or None, got " +
                             typeName(target));
    const py::array a = py::reinterpret_borrow<py::array>(target);
    const std::string wanted =
        cn == 1 ? std::to_string(rows) + " x " + std::to_string(cols) + " uint8 array"
                : std::to_string(rows) + " x " + std::to_string(cols) + " x " + std::to_string(cn) +
                      " uint8 array";
    // The dimension count is tested first so that no missing axis is read. For one channel both H
    // x W and H x W x 1 are accepted.
    const bool shapeOk = (a.ndim() == 2 || a.ndim() == 3) && a.shape(0) == rows &&
                         a.shape(1) == cols && (a.ndim() == 2 ? cn == 1 : a.shape(2) == cn);
    if (!py::isinstance<py::array_t<std::uint8_t>>(a) || !shapeOk)
        refuse(what + ": expected a " + wanted + " to fill, got " +
               std::string(py::str(a.dtype())) + " of shape " + shapeText(a));
    if (!a.writeable())
        refuse(what + ": the array is read-only");
    // Unlike matOf this can't fall back on a copy, because the results would land there and not in
    // the caller's array.
    if (!matCanView(a, cn))
        refuse(what + ": the array's pixels are not packed in rows (pass a C-ordered array)");
    const std::size_t step =
        rows > 1 ? static_cast<std::size_t>(a.strides(0)) : static_cast<std::size_t>(cols) * cn;
    return cv::Mat(rows, cols, CV_8UC(cn), const_cast<void*>(a.data()), step);
}

std::vector<py::object> parseArgs(const std::string& who, const std::vector<ArgSlot>& slots,
                                  const py::args& args, const py::kwargs& kwargs) {
    const std::size_t given = args.size() + kwargs.size();
    if (args.size() > slots.size())
        throw py::type_error(who + "() takes at most " + std::to_string(slots.size()) +
                             " arguments (" + std::to_string(given) + " given)");
    // A null object marks a slot not given, and optional ones are returned that way; an explicit
    // None is not null and counts as given.
    std::vector<py::object> values(slots.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        values[i] = py::reinterpret_borrow<py::object>(args[i]);
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        std::size_t slot = slots.size();
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (key == slots[i].name || (slots[i].alias && key == slots[i].alias))
                slot = i;
        if (slot == slots.size())
            throw py::type_error("'" + key + "' is an invalid keyword argument for " + who + "()");
        // Catches an argument given both by position and by keyword, or under both its name and
        // its alias.
        if (values[slot])
            throw py::type_error(who + "() got multiple values for argument '" + slots[slot].name +
                                 "'");
        values[slot] = py::reinterpret_borrow<py::object>(item.second);
    }
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].required && !values[i])
            throw py::type_error(who + "() missing required argument '" + slots[i].name +
                                 "' (pos " + std::to_string(i + 1) + ")");
    return values;
}

std::string wrapped(const std::string& text) {
    constexpr std::size_t kWidth = 76;
    std::string out;
    std::size_t start = 0;
    // Using <= lets a text ending in a newline yield one last empty line, so that newline is kept.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // The indent of a continuation: the line's own, or a parameter's text column.
        std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            indent = 0;
        // For "  Lc  help" the indent is 2, the gap starts at 4 and the text at 6, so
        // continuations are indented by 6.
        const std::size_t columns = line.find("  ", indent);
        if (indent > 0 && columns != std::string::npos)
            indent = line.find_first_not_of(' ', columns);
        // Leaves at least half the width for text, and also bounds the npos that a gap of only
        // trailing spaces gives.
        indent = std::min<std::size_t>(indent, kWidth / 2);
        while (line.size() > kWidth) {
            std::size_t cut = line.rfind(' ', kWidth);
            // A space at or before the indent would rebuild the same line forever, so a word too
            // long to fit stays whole.
            if (cut == std::string::npos || cut <= indent)
                break;
            out += line.substr(0, cut) + "\n";
            line = std::string(indent, ' ') + line.substr(cut + 1);
        }
        out += line;
        if (end == text.size())
            break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

// Judges by type only: Python and numpy integers, bools and floats pass, but the conversion itself
// can still raise, for example for an int too large for a double.
bool isReal(py::handle value) {
    // An array of one element has __float__ too, but is an array.
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
        PyComplex_Check(value.ptr()) || py::isinstance<py::array>(value))
        return false;
    return PyIndex_Check(value.ptr()) || py::hasattr(value, "__float__");
}

} // namespace bgpy
