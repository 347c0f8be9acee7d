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

// Where a writer writes: which image, how far apart its rows lie (in 32-bit
// words), and where a logical pixel lies in it.
struct ImagePlace {
    std::uintptr_t image { 0 };
    std::ptrdiff_t wordsPerLine { 0 };
    int dx { 0 };
    int dy { 0 };
    bool operator==(ImagePlace const&) const = default;
};

// What the area of an image holds after a one-pass fill (ColumnWriter::
// FillArea): the rows each of its columns covers, and the rectangles painted
// over it since. Painting the next frame over it writes only the pixels
// that differ, and reads none.
struct HeldArea {
    bool valid { false };
    // Which image, where in it, and in which values.
    ImagePlace place;
    PixelRect area;
    std::uint32_t pixel { 0 };
    std::uint32_t background { 0 };
    // The image rows of each column of the area: its first and its number.
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> lengths;
    // Rectangles, in the area's pixels, that may hold anything else.
    std::vector<PixelRect> overdrawn;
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
    // Reorders the columns. With what the image holds given, and held there
    // still, only the pixels that differ are written; `held` then tells what
    // the image holds afterwards. Tells whether the area was painted over
    // what the image held.
    bool FillArea(PixelRect area, std::vector<ColumnSpan>& columns, std::uint32_t pixel, std::uint32_t background,
        HeldArea* held = nullptr) const;

    // Sets the pixels of the rectangle, as far as the clip lets, to one
    // value. Reads them first and stores only those that differ: a repaint
    // mostly finds the same background where it was.
    void FillRect(PixelRect rect, std::uint32_t pixel) const;

    // Whether the clip takes in the whole of the area.
    bool ClipCovers(PixelRect area) const;

    ImagePlace Place() const;

private:
    void Fill(std::vector<ColumnSpan> const& columns, std::uint32_t pixel, PixelRect const& rect) const;
    void FillGroup(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect) const;
    void FillBands(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect, int first, int last) const;
    // The pixels of the columns within rows first..last and the clip, one column after another.
    void FillRows(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect, int first, int last) const;
    static void FillChanged(std::uint32_t* out, std::size_t count, std::uint32_t pixel);
    static void FillRow(std::uint32_t* out, std::uint32_t const* starts, std::uint32_t const* lengths, std::size_t count,
        std::uint32_t row, std::uint32_t pixel, std::uint32_t background);
    // Writes the pixels of the area whose columns' spans changed from the
    // held ones to the ones of this fill.
    void ChangeArea(PixelRect area, std::uint32_t const* heldStarts, std::uint32_t const* heldLengths, std::uint32_t pixel,
        std::uint32_t background) const;
    // Writes the pixels of a row whose column spans changed from the held
    // ones to the new ones.
    static void ChangeRow(std::uint32_t* out, std::uint32_t const* heldStarts, std::uint32_t const* heldLengths,
        std::uint32_t const* starts, std::uint32_t const* lengths, std::size_t count, std::uint32_t row, std::uint32_t pixel,
        std::uint32_t background);
    // A rectangle of logical pixels in the image's pixels.
    PixelRect Moved(PixelRect rect) const;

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
