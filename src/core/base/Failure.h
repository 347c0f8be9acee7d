#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::base {

// A failure that ends the handler it happens in. Its message is what the
// user is shown in the error box, word for word.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message)
        : std::runtime_error(message)
        , m_message(message)
    {
    }

    // The whole message: a text read from a port or file may hold NUL
    // bytes, where what() would stop.
    std::string Message() const { return m_message; }

private:
    std::string m_message;
};

// Replaces the first "%s" in a message template by the given text.
std::string FormatMessage(std::string_view messageTemplate, std::string_view text);

// The text the error box shows for a failure message: a full stop is appended
// when the message is not empty and its last character sorts after ".".
std::string ErrorBoxText(std::string_view message);

}
