#pragma once

#include "core/base/LineList.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::model {

// The numbers of a plot series as the chart draws them, with block extremes
// so that any range of them can be summed up quickly for painting.
//
// The values live in blocks of fixed size, so the series grows without ever
// moving what it holds: no moment with two copies of an hour's values. Only
// the first block grows to that size, from a few values.
class SeriesValues {
public:
    std::size_t Size() const { return m_size; }
    double At(std::size_t index) const { return m_blocks[index >> kBlockShift][index & kBlockMask]; }

    struct Extremes {
        double min;
        double max;
    };
    // Smallest and largest value of the lines [begin, end), begin < end.
    Extremes RangeExtremes(std::size_t begin, std::size_t end) const;

    void Append(double value);
    void Reserve(std::size_t count);

private:
    static constexpr std::size_t kLevelShift = 4; // 16 values a block
    static constexpr std::size_t kLevels = 5;     // blocks of 16 .. 16^5

    static constexpr std::size_t kBlockShift = 16; // 64 Ki values, 512 KiB a block
    static constexpr std::size_t kBlockMask = (std::size_t { 1 } << kBlockShift) - 1;

    // The first block's size when it is made.
    static constexpr std::size_t kFirstBlock = 256;

    std::vector<std::unique_ptr<double[]>> m_blocks;
    std::size_t m_size { 0 };
    // Values the blocks have room for.
    std::size_t m_room { 0 };
    // m_levels[k] holds the extremes of blocks of 16^(k+1) values.
    std::vector<Extremes> m_levels[kLevels];
};

// The plot series: one number per line. Each line is kept as the value its
// text reads as, with the decimal separator it was written with, so the
// list needs a few bytes a line instead of a text, gives each line's text
// back byte for byte, and tells at once which line would no longer read
// under another decimal separator. Lines that are not the program's own
// number texts are kept as text.
class PlotSeries final : public base::LineList {
public:
    PlotSeries();

    void Clear() override;
    void Append(std::string_view line) override;
    std::size_t Count() const override { return m_data->Size(); }
    std::string Line(std::size_t index) const override;
    std::string Text() const override;
    void Replace(std::string_view text) override;
    void Reserve(std::size_t count) override { m_data->Reserve(count); }

    // The values of the lines as they read under the separator each was
    // written with. Clearing starts a new set; one held elsewhere stays as
    // it was.
    std::shared_ptr<const SeriesValues> Values() const { return m_data; }

    // Whether every line is one of the program's number texts, so that
    // Values and FirstUnreadableLine describe the lines exactly.
    bool AllNumbers() const { return m_texts.empty(); }

    // The first line whose text does not read as a number under the given
    // separator, or Count() when all do. Only where AllNumbers().
    std::size_t FirstUnreadableLine(char separator) const;

    // The values the lines read as under the given separator, from the
    // first line up to the first that does not read: the kept values where
    // they stand for the lines, else values read from the lines' texts.
    struct Reading {
        std::shared_ptr<const SeriesValues> values;
        // Lines that read, from the first on; Count() when all do.
        std::size_t readable;
        // Whether values are the kept ones, whose extremes are known.
        bool kept;
    };
    Reading ReadAs(char separator) const;

    // Largest value above 0 and smallest below 1024 over all lines, compared
    // strictly in order, as a redraw finds them.
    double MaxAboveZero() const { return m_maxAboveZero; }
    double MinBelow1024() const { return m_minBelow1024; }

private:
    struct Run {
        std::size_t start;
        char separator;
        // First line of the run whose text holds the separator.
        std::size_t firstWithSeparator;
    };
    const Run& RunOf(std::size_t index) const;

    std::shared_ptr<SeriesValues> m_data;
    std::vector<Run> m_runs;
    // Lines that are not number texts the program writes, by index.
    std::map<std::size_t, std::string> m_texts;
    double m_maxAboveZero { 0.0 };
    double m_minBelow1024 { 1024.0 };
};

}
