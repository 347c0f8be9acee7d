#pragma once

#include "core/graph/ChartMath.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::graph {

// The pixels of a column from row top to row bottom, both included.
struct ColumnSpan {
    int column { 0 };
    int top { 0 };
    int bottom { 0 };
    bool operator==(ColumnSpan const&) const = default;
};

// Writes one-pixel-wide columns of one 32-bit value straight into the rows
// of an image. A long series line is mostly such columns, and a painter
// costs a call per pixel row for them. Columns are given in logical pixels,
// which lie (dx, dy) from the image's pixels; only the pixels within the
// clip rectangles (which lie within the image) are written.
class ColumnWriter {
public:
    ColumnWriter(std::uint32_t* pixels, std::ptrdiff_t wordsPerLine, int dx, int dy, std::vector<PixelRect> clip);

    // Sets the pixels of the columns as far as the clip lets. Reorders the
    // columns.
    void Fill(std::vector<ColumnSpan>& columns, std::uint32_t pixel) const;

private:
    void Fill(std::vector<ColumnSpan> const& columns, std::uint32_t pixel, PixelRect const& rect) const;
    void FillGroup(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect) const;
    void FillBands(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect, int first, int last) const;

    std::uint32_t* m_pixels { nullptr };
    std::ptrdiff_t m_wordsPerLine { 0 };
    int m_dx { 0 };
    int m_dy { 0 };
    // The image pixels that may be written.
    std::vector<PixelRect> m_clip;
};

// What to write over a picture whose lines set pixels before, to turn it
// into a picture whose lines set other pixels, against a white background:
// `white` the pixels set before and not now, `coloured` those set now and
// not wholly set before.
//   wasSet   columns whose every pixel is set;
//   mayBeSet columns whose pixels may be set or not;
//   isSet    columns to be set now.
// Sorts wasSet and isSet by column and top row; replaces white and coloured.
// The pixels of spans, not the spans, are the result: they may come as any
// spans, one pixel possibly in several.
void ChangedColumns(std::vector<ColumnSpan>& wasSet, std::vector<ColumnSpan> const& mayBeSet, std::vector<ColumnSpan>& isSet,
    std::vector<ColumnSpan>& white, std::vector<ColumnSpan>& coloured);

// Whether the columns before and after line i of a run of lines of one
// colour set all of its pixels: a line from one column into the next,
// steeper than a diagonal, sets one pixel in each row between its ends, in
// its two columns only. A series line is mostly such lines between tall
// column spans, and drawing where a logical pixel is a device pixel may
// leave them out.
bool ColumnsCover(std::span<PixelLine const> run, std::size_t i);

}
