#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::app {

// A failure that ends the handler it happens in. Its message is what the
// user is shown in the error box, word for word.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message)
        : std::runtime_error(message)
    {
    }

    std::string Message() const { return what(); }
};

// Replaces the first "%s" in a message template by the given text.
std::string FormatMessage(std::string_view messageTemplate, std::string_view text);

// The text the error box shows for a failure message: a full stop is appended
// when the message is not empty and its last character sorts after ".".
std::string ErrorBoxText(std::string_view message);

}
