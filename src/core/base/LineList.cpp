/*
 * Keeps the text in one string beside an index of its line breaks, which gives line counts and
 * bounds without a search. Each change to the text must update the index too: Clear empties both,
 * Append indexes the new tail, and Replace rebuilds everything.
 */
#include "core/base/LineList.h"

#include "core/base/TextLines.h"

namespace ostrel::base {

void TextBlockList::Clear()
{
    m_text.clear();
    m_breaks.clear();
}

bool TextBlockList::EndsWithBreak() const
{
    return m_text.size() >= 2 && m_text[m_text.size() - 2] == '\r' && m_text.back() == '\n';
}

void TextBlockList::Append(std::string_view line)
{
    const std::size_t oldSize = m_text.size();
    if (m_text.empty() || EndsWithBreak()) {
        m_text.append(line);
        m_text.append("\r\n");
    } else {
        m_text.append("\r\n");
        m_text.append(line);
    }
    // A CR already at the end may pair with the first new byte.
    IndexFrom(oldSize > 0 && m_text[oldSize - 1] == '\r' ? oldSize - 1 : oldSize);
}

// Adds to the index without removing anything, so offset must lie past the last break already
// indexed, or that break would be entered twice.
void TextBlockList::IndexFrom(std::size_t offset)
{
    const std::string_view text = m_text;
    ForEachTextLine(text.substr(offset), LastPiece::Cut, [&](std::string_view line) {
        m_breaks.push_back(static_cast<std::size_t>(line.data() - text.data()) + line.size());
    });
}

std::size_t TextBlockList::Count() const
{
    if (m_text.empty())
        return 0;
    // "a", CR LF, "b" has one break and two lines; a final CR LF adds a break but no line.
    return m_breaks.size() + (EndsWithBreak() ? 0 : 1);
}

std::string_view TextBlockList::LineView(std::size_t index) const
{
    const std::size_t start = index == 0 ? 0 : m_breaks[index - 1] + 2;
    const std::size_t end = index < m_breaks.size() ? m_breaks[index] : m_text.size();
    return std::string_view(m_text).substr(start, end - start);
}

std::string TextBlockList::Line(std::size_t index) const
{
    return std::string(LineView(index));
}

void TextBlockList::Replace(std::string_view text)
{
    m_text.assign(text);
    m_breaks.clear();
    IndexFrom(0);
}

}
