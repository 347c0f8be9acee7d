/*
 * Stores the lines of a series as doubles and rebuilds their text on demand. Append reads a line
 * under the current decimal separator, stores the value in blocks, and records what the value
 * alone can't give back: the separator, once per run of lines, and the original text where
 * formatting would alter it. These share one index, so line i is value i. The block storage also
 * updates extremes at several block sizes with each value, which lets a range query visit few
 * entries.
 */
#include "core/model/PlotSeries.h"

#include "core/base/Conversions.h"
#include "core/base/TextLines.h"

#include <algorithm>
#include <limits>

namespace ostrel::model {

namespace {

// "0", or an optional "-" and 1 to 15 digits not starting with 0.
bool IsPlainWholeNumber(std::string_view text)
{
    // Fifteen digits stay below 2^53, so a double holds such a number exactly. "007" and "-0" are
    // refused here and must pass the round trip in Append.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || text.size() > 15 || (text.front() == '0' && text.size() > 1))
        return false;
    if (text == "0")
        return !negative;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}

void SeriesValues::Append(double value)
{
    std::size_t index = m_size;
    if (index == m_room) {
        constexpr std::size_t kFullBlock = kBlockMask + 1;
        if (index < kFullBlock) {
            // The first block grows to its full size from a few values: a
            // short series takes little memory.
            const std::size_t size = index == 0 ? kFirstBlock : std::min(2 * index, kFullBlock);
            auto block = std::make_unique_for_overwrite<double[]>(size);
            if (m_blocks.empty()) {
                m_blocks.push_back(std::move(block));
            } else {
                // Copy before the assignment below frees the old array. Slots from index on stay
                // uninitialised until values arrive, so only indexes below m_size may be read.
                std::copy_n(m_blocks.front().get(), index, block.get());
                m_blocks.front() = std::move(block);
            }
            m_room = size;
        } else {
            // From here on nothing moves: with 65536 values held, the next one goes to slot 0 of
            // block 1.
            m_blocks.push_back(std::make_unique_for_overwrite<double[]>(kFullBlock));
            m_room += kFullBlock;
        }
    }
    m_blocks[index >> kBlockShift][index & kBlockMask] = value;
    ++m_size;
    // Index 16 opens entry 1 of the 16-value level but only widens entry 0 of the 256-value level.
    // The last entry of a level may therefore cover a partly filled block.
    for (std::size_t level = 0; level < kLevels; ++level) {
        index >>= kLevelShift;
        auto& blocks = m_levels[level];
        if (index == blocks.size())
            blocks.push_back({ value, value });
        else {
            blocks[index].min = std::min(blocks[index].min, value);
            blocks[index].max = std::max(blocks[index].max, value);
        }
    }
}

void SeriesValues::Reserve(std::size_t count)
{
    // Reserves the block pointers and the extremes, not the values themselves. The extra 1 is for
    // a partly filled last block: 100000 values need 1 + 1 blocks.
    m_blocks.reserve((count >> kBlockShift) + 1);
    for (std::size_t level = 0; level < kLevels; ++level)
        m_levels[level].reserve((count >> (kLevelShift * (level + 1))) + 1);
}

SeriesValues::Extremes SeriesValues::RangeExtremes(std::size_t begin, std::size_t end) const
{
    // Any value replaces these infinities; an empty range returns them as they are.
    Extremes result { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
    auto take = [&result](Extremes e) {
        result.min = std::min(result.min, e.min);
        result.max = std::max(result.max, e.max);
    };
    // Walk up from single values to ever larger whole blocks at both ends.
    std::size_t level = 0;
    std::size_t shift = 0;
    while (begin < end) {
        const std::size_t blockSize = std::size_t { 1 } << (shift + kLevelShift);
        // Trimming takes less than one block off each end, so a span of two blocks is sure to keep
        // a whole one for the next level.
        if (level == kLevels || end - begin < 2 * blockSize) {
            // Finish at this granularity.
            const std::size_t unit = std::size_t { 1 } << shift;
            // Earlier rounds aligned both ends to unit. For [5, 100), the first round takes 5 to
            // 15 and 96 to 99 singly, and this loop takes entries 1 to 5 of the 16-value level.
            for (std::size_t i = begin; i < end; i += unit) {
                if (shift == 0)
                    take({ At(i), At(i) });
                else
                    take(m_levels[level - 1][i >> shift]);
            }
            break;
        }
        const std::size_t unit = std::size_t { 1 } << shift;
        while (begin < end && (begin & (blockSize - 1)) != 0) {
            take(shift == 0 ? Extremes { At(begin), At(begin) } : m_levels[level - 1][begin >> shift]);
            begin += unit;
        }
        while (end > begin && (end & (blockSize - 1)) != 0) {
            end -= unit;
            take(shift == 0 ? Extremes { At(end), At(end) } : m_levels[level - 1][end >> shift]);
        }
        ++level;
        shift += kLevelShift;
    }
    return result;
}

PlotSeries::PlotSeries()
    : m_data(std::make_shared<SeriesValues>())
{
}

void PlotSeries::Clear()
{
    m_data = std::make_shared<SeriesValues>();
    m_runs.clear();
    m_texts.clear();
    m_maxAboveZero = 0.0;
    m_minBelow1024 = 1024.0;
}

void PlotSeries::Append(std::string_view line)
{
    const std::size_t index = m_data->Size();
    const char separator = base::DecimalSeparator();
    const auto value = base::TryTextToReal(line, separator);
    // Keep as a value only what gives the same text back. A plain whole
    // number without leading zeros always does.
    if (!value || (!IsPlainWholeNumber(line) && base::RealToText(*value, separator) != line))
        m_texts.emplace(index, std::string(line));
    // An unreadable line still stores a value, 0, to keep value and line indexes equal; its text
    // in m_texts takes precedence in Line.
    const double v = value.value_or(0.0);
    m_data->Append(v);

    // The separator is fetched for each line, so a change between two appends starts a new run at
    // this index.
    if (m_runs.empty() || m_runs.back().separator != separator)
        m_runs.push_back({ index, separator, std::string::npos });
    if (m_runs.back().firstWithSeparator == std::string::npos && line.find(separator) != std::string_view::npos)
        m_runs.back().firstWithSeparator = index;

    if (v > m_maxAboveZero)
        m_maxAboveZero = v;
    if (v < m_minBelow1024)
        m_minBelow1024 = v;
}

const PlotSeries::Run& PlotSeries::RunOf(std::size_t index) const
{
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), index, [](std::size_t i, const Run& r) { return i < r.start; });
    return *(run - 1);
}

std::string PlotSeries::Line(std::size_t index) const
{
    if (auto text = m_texts.find(index); text != m_texts.end())
        return text->second;
    return base::RealToText(m_data->At(index), RunOf(index).separator);
}

std::string PlotSeries::Text() const
{
    std::string text;
    for (std::size_t i = 0; i < Count(); ++i) {
        text += Line(i);
        text += "\r\n";
    }
    return text;
}

void PlotSeries::Replace(std::string_view text)
{
    Clear();
    base::ForEachTextLine(text, base::LastPiece::Line, [&](std::string_view line) { Append(line); });
}

PlotSeries::Reading PlotSeries::ReadAs(char separator) const
{
    // Under "." or "," a line kept as a value reads as that value unless it
    // holds another run's separator. Other lines, and other separators, which
    // could make even a whole number read otherwise, need their texts read.
    if (AllNumbers() && (separator == '.' || separator == ','))
        return { m_data, FirstUnreadableLine(separator), true };
    // Fresh values leave the kept ones untouched. Reading stops at the first failure, so here
    // values holds exactly the readable lines, while the kept set above may go on past them.
    auto values = std::make_shared<SeriesValues>();
    const std::size_t n = Count();
    for (std::size_t i = 0; i < n; ++i) {
        const auto value = base::TryTextToReal(Line(i), separator);
        if (!value)
            break;
        values->Append(*value);
    }
    // Taken before the move below, which leaves values null.
    const std::size_t readable = values->Size();
    return { std::move(values), readable, false };
}

std::size_t PlotSeries::FirstUnreadableLine(char separator) const
{
    // Lines without a separator read alike under both. If "1" and "2,5" were written under a
    // comma, asking for a point gives 1.
    std::size_t first = Count();
    for (const Run& run : m_runs) {
        if (run.separator != separator && run.firstWithSeparator != std::string::npos)
            first = std::min(first, run.firstWithSeparator);
    }
    return first;
}

}
