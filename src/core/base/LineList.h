#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base {

// An ordered list of text lines held as one block of text whose lines are
// separated by CR LF. An empty piece after a final CR LF is not a line.
// Lines are whole lines, however wide a view shows them.
class LineList {
public:
    virtual ~LineList() = default;

    virtual void Clear() = 0;
    // Adds the line followed by CR LF when the block is empty or ends with a
    // break, and CR LF followed by the line when it does not.
    virtual void Append(std::string_view line) = 0;
    virtual std::size_t Count() const = 0;
    // Line index, counted from 0, without its break. index < Count().
    virtual std::string Line(std::size_t index) const = 0;
    // The whole block, byte for byte.
    virtual std::string Text() const = 0;
    // Replaces the whole block; CR LF is the only line break.
    virtual void Replace(std::string_view text) = 0;

    // Prepares for about count lines in all; a hint.
    virtual void Reserve(std::size_t count) { (void)count; }

    // The whole block's size in bytes.
    virtual std::size_t ByteCount() const { return Text().size(); }
    // Hands the whole block to visit piece by piece, in order; a list that
    // holds its text in pieces hands them over without a copy.
    virtual void ForEachPiece(const std::function<void(std::string_view)>& visit) const { visit(Text()); }

    // Calls visit with every line in order, as Line(i) gives it. A list may
    // do this faster than reading each line by its index.
    virtual void ForEachLine(const std::function<void(std::string_view)>& visit) const
    {
        const std::size_t n = Count();
        for (std::size_t i = 0; i < n; ++i)
            visit(Line(i));
    }
};

// A LineList in memory with an index of its breaks: appending is constant
// time, reading a line by index is immediate.
class TextBlockList final : public LineList {
public:
    void Clear() override;
    void Append(std::string_view line) override;
    std::size_t Count() const override;
    std::string Line(std::size_t index) const override;
    std::string Text() const override { return m_text; }
    void Replace(std::string_view text) override;
    std::size_t ByteCount() const override { return m_text.size(); }
    void ForEachPiece(const std::function<void(std::string_view)>& visit) const override { visit(m_text); }

    std::string_view View() const { return m_text; }
    std::string_view LineView(std::size_t index) const;

private:
    void IndexFrom(std::size_t offset);
    bool EndsWithBreak() const;

    std::string m_text;
    // Offsets of the CR of every CR LF in the block, in order.
    std::vector<std::size_t> m_breaks;
};

}
