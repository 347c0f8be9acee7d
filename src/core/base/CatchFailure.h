#pragma once

#include "core/base/Failure.h"
#include "core/base/Result.h"

#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace ostrel::base {

// What the user is told of a failure of no known kind.
inline constexpr std::string_view kUnknownFailure = "Unknown failure";

// Runs a step that reports failure by throwing Failure, and gives the failure
// back as the result's error with the same message. The step stops where the
// failure happened; what it did before stays done. Exceptions of any other
// type pass on.
template<typename Step>
Status CatchFailure(Step&& step)
{
    try {
        step();
    } catch (const Failure& failure) {
        return Error { failure.Message() };
    }
    return {};
}

// The message for any exception: a Failure's own message, "Out of memory",
// another exception's what(), or kUnknownFailure.
inline std::string FailureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& known) {
        return known.Message();
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
    }
    return std::string(kUnknownFailure);
}

}
