#pragma once

// What a caught exception says, for a line that names the file it was
// working on: "out of memory" for std::bad_alloc and OpenCV's failed
// allocations, what() for the rest, on one line (OpenCV's end in a line end).

#include <exception>
#include <new>
#include <string>

#include <opencv2/core.hpp>

inline std::string one_line(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

inline std::string failure_reason(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? "out of memory" : one_line(e.what());
    } catch (const std::exception& e) {
        return one_line(e.what());
    } catch (...) {
        return "unknown failure";
    }
}
