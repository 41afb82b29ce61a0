/*
 * Checks and converts what passes between Python and the pipelines. On the way in, a value is
 * first tested for its type, then for its range or shape, and a refusal is thrown as the Python
 * exception the caller sees; on the way out, pixels, corners and text are copied into new Python
 * objects. Nothing is kept between calls. These functions touch Python objects and so need the GIL
 * held on entry, except wait_looking_up, which is entered without it.
 */
#include "python/convert.h"

#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "common/memory_budget.h"
#include "sudrik/hough_acc.h"

// Any depth other than 32-bit float is copied as one byte an element, so only 8-bit and float
// images may be given.
py::array image_array(const IplImage* image)
{
    const bool floats = image->depth == static_cast<int>(IPL_DEPTH_32F);
    const size_t element = floats ? sizeof(float) : 1;
    std::vector<py::ssize_t> shape = {image->height, image->width};
    if (image->nChannels > 1)
        shape.push_back(image->nChannels);
    py::array array(floats ? py::dtype::of<float>() : py::dtype::of<std::uint8_t>(), shape);
    auto* out = static_cast<char*>(array.mutable_data());
    const size_t row_bytes = element * static_cast<size_t>(image->width) * image->nChannels;
    // The copy needs no GIL, as no other thread has seen the new array yet. Declared after array,
    // this ends first, so the GIL is held again before array is destroyed.
    py::gil_scoped_release released;
    // Rows go one by one because widthStep may exceed row_bytes: 5 pixels of 3 bytes are 15 bytes,
    // in a row of perhaps 16.
    for (int r = 0; r < image->height; ++r)
        std::memcpy(out + r * row_bytes, image->imageData + static_cast<size_t>(r) * image->widthStep, row_bytes);
    return array;
}

py::array_t<float> corner_array(const CvPoint2D32f* corners, int count)
{
    py::array_t<float> array({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(2)});
    auto view = array.mutable_unchecked<2>();
    for (int i = 0; i < count; ++i) {
        view(i, 0) = corners[i].x;
        view(i, 1) = corners[i].y;
    }
    return array;
}

py::array numpy_array(const py::handle& value, const char* function, const char* argument, const char* expected)
{
    if (!py::isinstance<py::array>(value))
        throw py::type_error(std::string(function) + "(): " + argument + " must be " + expected + ", not "
                             + std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    // Borrowing neither checks nor converts, which is why the type is tested above; the result
    // shares the caller's data.
    return py::reinterpret_borrow<py::array>(value);
}

void require_dtype(const py::array& array, const py::dtype& dtype, const char* function, const char* argument,
                   const char* expected)
{
    // Identity is tried first to spare the Python comparison. Equal dtypes include byte order, so
    // a byte-swapped int32 is refused.
    if (!array.dtype().is(dtype) && !array.dtype().equal(dtype))
        throw py::type_error(std::string(function) + "(): " + argument + " must be " + expected + ", not dtype "
                             + std::string(py::str(array.dtype())));
}

std::string shape_text(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

py::array_t<std::int32_t, py::array::c_style> vote_table_array(const py::object& value, const char* function)
{
    constexpr const char* expected = "an int32 array of 1 to 180 rows by 1 to 10000 distances, a vote table as "
                                     "hough_votes gives it ((135, 800) at the default settings)";
    const py::array votes = numpy_array(value, function, "votes", expected);
    require_dtype(votes, py::dtype::of<std::int32_t>(), function, "votes", expected);
    // The dimensions are tested first, since asking shape(1) of a 1-D array would raise an error
    // of its own.
    if (votes.ndim() != 2 || votes.shape(0) < 1 || votes.shape(0) > most_angles || votes.shape(1) < 1
        || votes.shape(1) > most_distances)
        throw py::value_error(std::string(function) + "(): votes must be " + expected + ", not of shape "
                              + shape_text(votes));
    // With the dtype settled, this can change only the layout: a packed table comes back as it is,
    // a transposed or strided one as a packed copy.
    return py::array_t<std::int32_t, py::array::c_style>::ensure(votes);
}

std::string path_bytes(const py::object& value)
{
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(value.ptr(), &encoded) == 0)
        throw py::error_already_set();
    // The converter hands over a new reference, which the steal releases once the bytes are
    // copied.
    return std::string(py::reinterpret_steal<py::bytes>(encoded));
}

py::str file_text(const std::string& text)
{
    PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<py::ssize_t>(text.size()));
    if (decoded == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

void raise_text(PyObject* type, const std::string& message)
{
    PyErr_SetObject(type, file_text(message).ptr());
    throw py::error_already_set();
}

long whole_number(const py::object& value, const char* expected)
{
    // A bool is an int to Python, so True would pass as 1 if not turned away here. PyNumber_Index
    // refuses floats, even 2.0.
    PyObject* whole = py::isinstance<py::bool_>(value) ? nullptr : PyNumber_Index(value.ptr());
    if (whole == nullptr) {
        // Whatever error the index call left is replaced by the TypeError below.
        PyErr_Clear();
        throw py::type_error(std::string(expected) + ", not " + std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    int overflow = 0;
    const long number = PyLong_AsLongAndOverflow(whole, &overflow);
    Py_DECREF(whole);
    // Overflow sets no Python exception: 2**70 gives LONG_MAX and -2**70 LONG_MIN, which a
    // caller's test for at least 1 still refuses.
    return overflow > 0 ? LONG_MAX : overflow < 0 ? LONG_MIN : number;
}

long first_step(const py::object& start)
{
    constexpr const char* expected = "a step is a whole number of at least 1";
    const long value = whole_number(start, expected);
    if (value < 1)
        throw py::value_error(std::string(expected) + "; got " + std::string(py::str(start)));
    return value;
}

long steps_bound(const py::object& steps)
{
    constexpr const char* expected = "steps must be a whole number of at least 1, or None";
    // No number given can yield 0, since those below 1 are refused, so 0 stands for None alone.
    if (steps.is_none())
        return 0;
    const long value = whole_number(steps, expected);
    if (value < 1)
        throw py::value_error(std::string(expected) + "; got " + std::string(py::str(steps)));
    return value;
}

size_t memory_budget(const py::object& memory)
{
    constexpr const char* expected = "memory must be a number of bytes of at least 1, a size such as '800M', "
                                     "'1.5G' or '2GiB', or None";
    if (memory.is_none())
        return 0;
    // Text is taken before whole_number, which would call it a TypeError; a size that does not
    // parse is a ValueError.
    if (py::isinstance<py::str>(memory)) {
        if (const std::optional<size_t> bytes = parse_memory_size(memory.cast<std::string>()))
            return *bytes;
        throw py::value_error(std::string(expected) + "; got '" + memory.cast<std::string>() + "'");
    }
    const long value = whole_number(memory, expected);
    if (value < 1)
        throw py::value_error(std::string(expected) + "; got " + std::string(py::str(memory)));
    return static_cast<size_t>(value);
}

void wait_looking_up(const std::function<bool()>& ready)
{
    while (!ready()) {
        // Held only for this look, so the GIL is free again before the next ready(). Python runs
        // its signal handlers on the main thread only; on another, the check finds nothing.
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}
