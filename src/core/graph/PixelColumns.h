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

    // Paints the area afresh, as far as the clip lets: the pixels of the
    // columns in one value, every other pixel of the area in the background.
    // Row after row, each pixel written once: the same picture as filling
    // the area and then the columns, for a fraction of the memory traffic.
    // Reorders the columns.
    void FillArea(PixelRect area, std::vector<ColumnSpan>& columns, std::uint32_t pixel, std::uint32_t background) const;

private:
    void Fill(std::vector<ColumnSpan> const& columns, std::uint32_t pixel, PixelRect const& rect) const;
    void FillGroup(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect) const;
    void FillBands(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect, int first, int last) const;
    static void FillRow(std::uint32_t* out, std::uint32_t const* starts, std::uint32_t const* lengths, std::size_t count,
        std::uint32_t row, std::uint32_t pixel, std::uint32_t background);

    std::uint32_t* m_pixels { nullptr };
    std::ptrdiff_t m_wordsPerLine { 0 };
    int m_dx { 0 };
    int m_dy { 0 };
    // The image pixels that may be written.
    std::vector<PixelRect> m_clip;
    // The rows each column of the area covers, while FillArea runs.
    mutable std::vector<std::uint32_t> m_starts;
    mutable std::vector<std::uint32_t> m_lengths;
    mutable std::vector<ColumnSpan> m_rest;
};

// Whether the columns before and after line i of a run of lines of one
// colour set all of its pixels: a line from one column into the next,
// steeper than a diagonal, sets one pixel in each row between its ends, in
// its two columns only. A series line is mostly such lines between tall
// column spans, and drawing where a logical pixel is a device pixel may
// leave them out.
bool ColumnsCover(std::span<PixelLine const> run, std::size_t i);

}
