/*
 * Puts together the wording of failure messages and of the box that shows them.
 */
#include "core/base/Failure.h"

namespace ostrel::base {

std::string FormatMessage(std::string_view messageTemplate, std::string_view text)
{
    std::string result(messageTemplate);
    // Only the first mark is filled, so a "%s" inside the inserted text stays as it is.
    auto position = result.find("%s");
    if (position != std::string::npos)
        result.replace(position, 2, text);
    return result;
}

std::string ErrorBoxText(std::string_view message)
{
    std::string result(message);
    if (!result.empty() && static_cast<unsigned char>(result.back()) > static_cast<unsigned char>('.'))
        result += '.';
    return result;
}

}
