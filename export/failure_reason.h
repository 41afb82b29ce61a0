#pragma once

// What a caught exception says, for a line that names the file it was
// working on: "out of memory" for std::bad_alloc, what() for the rest.

#include <exception>
#include <new>
#include <string>

inline std::string failure_reason(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}
