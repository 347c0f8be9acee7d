/*
 * Collects or counts what ForEachTextLine hands out. The collected views point into the caller's
 * text, which must outlive them.
 */
#include "core/base/TextLines.h"

namespace ostrel::base {

std::vector<std::string_view> SplitTextLines(std::string_view text, LastPiece lastPiece)
{
    std::vector<std::string_view> lines;
    ForEachTextLine(text, lastPiece, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::size_t CountTextLines(std::string_view text, LastPiece lastPiece)
{
    std::size_t count = 0;
    ForEachTextLine(text, lastPiece, [&](std::string_view) { ++count; });
    return count;
}

}
