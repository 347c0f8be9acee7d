#include "core/graph/PixelColumns.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <utility>

namespace ostrel::graph {

namespace {

// One column is a pixel in each of many rows, each row its own cache line,
// and the cache holds only few lines a stride of rows apart. So neighbouring
// columns, which share their lines, are filled together: the rows all of
// them cover as runs along the rows, the rest a band of rows at a time.
constexpr int kGroupShift = 4; // 16 columns: one cache line of pixels
constexpr int kBandRows = 16;

bool ByColumn(ColumnSpan const& a, ColumnSpan const& b)
{
    return a.column < b.column;
}

bool ByColumnAndTop(ColumnSpan const& a, ColumnSpan const& b)
{
    return a.column < b.column || (a.column == b.column && a.top < b.top);
}

// The pixels two rectangles share; empty when none.
PixelRect Overlap(PixelRect a, PixelRect b)
{
    int const left = std::max(a.left, b.left);
    int const top = std::max(a.top, b.top);
    int const right = std::min(a.LastColumn(), b.LastColumn());
    int const bottom = std::min(a.LastRow(), b.LastRow());
    if (left > right || top > bottom)
        return {};
    return { left, top, right - left + 1, bottom - top + 1 };
}

#if defined(__SSE2__)
// Which of four pixels of a row lie in their columns' spans (all ones where
// they do): row - start, taken without sign, is less than the length. SSE2
// compares only with sign, so both sides are moved by the sign bit.
__m128i InSpans(__m128i rows, std::uint32_t const* starts, std::uint32_t const* lengths)
{
    __m128i const bias = _mm_set1_epi32(INT_MIN);
    __m128i const start = _mm_loadu_si128(reinterpret_cast<__m128i const*>(starts));
    __m128i const length = _mm_loadu_si128(reinterpret_cast<__m128i const*>(lengths));
    return _mm_cmplt_epi32(_mm_xor_si128(_mm_sub_epi32(rows, start), bias), _mm_xor_si128(length, bias));
}
#endif

}

ColumnWriter::ColumnWriter(std::uint32_t* pixels, std::ptrdiff_t wordsPerLine, int dx, int dy, std::vector<PixelRect> clip)
    : m_pixels(pixels)
    , m_wordsPerLine(wordsPerLine)
    , m_dx(dx)
    , m_dy(dy)
    , m_clip(std::move(clip))
{
}

void ColumnWriter::Fill(std::vector<ColumnSpan>& columns, std::uint32_t pixel) const
{
    if (!std::is_sorted(columns.begin(), columns.end(), ByColumn))
        std::sort(columns.begin(), columns.end(), ByColumn);
    for (PixelRect const& rect : m_clip)
        Fill(columns, pixel, rect);
}

void ColumnWriter::Fill(std::vector<ColumnSpan> const& columns, std::uint32_t pixel, PixelRect const& rect) const
{
    for (std::size_t begin = 0; begin < columns.size();) {
        int const group = (columns[begin].column + m_dx) >> kGroupShift;
        std::size_t end = begin + 1;
        while (end < columns.size() && (columns[end].column + m_dx) >> kGroupShift == group)
            ++end;
        FillGroup(std::span(columns).subspan(begin, end - begin), pixel, rect);
        begin = end;
    }
}

bool ColumnWriter::FillArea(PixelRect area, std::vector<ColumnSpan>& columns, std::uint32_t pixel, std::uint32_t background,
    HeldArea* held) const
{
    if (area.IsEmpty())
        return false;
    // Each column's rows as one span (its first image row and its number of
    // rows); the spans of a column that neither overlap nor touch its first
    // are filled afterwards.
    if (!std::is_sorted(columns.begin(), columns.end(), ByColumnAndTop))
        std::sort(columns.begin(), columns.end(), ByColumnAndTop);
    auto const width = static_cast<std::size_t>(area.width);
    m_starts.assign(width, 0);
    m_lengths.assign(width, 0);
    m_rest.clear();
    for (auto const& span : columns) {
        if (span.column < area.left || span.column > area.LastColumn())
            continue;
        auto const i = static_cast<std::size_t>(span.column - area.left);
        // Rows above the image are never written: they lie outside every
        // clip rectangle.
        int const firstRow = std::max(std::max(span.top, area.top) + m_dy, 0);
        int const lastRow = std::min(span.bottom, area.LastRow()) + m_dy;
        if (firstRow > lastRow)
            continue;
        auto const top = static_cast<std::uint32_t>(firstRow);
        auto const bottom = static_cast<std::uint32_t>(lastRow);
        if (m_lengths[i] == 0) {
            m_starts[i] = top;
            m_lengths[i] = bottom - top + 1;
        } else if (top <= m_starts[i] + m_lengths[i]) {
            m_lengths[i] = std::max(m_lengths[i], bottom - m_starts[i] + 1);
        } else {
            m_rest.push_back({ span.column, firstRow - m_dy, lastRow - m_dy });
        }
    }
    bool const whole = ClipCovers(area);
    bool const over = held && held->valid && whole && held->place == Place() && held->area == area && held->pixel == pixel
        && held->background == background;
    if (over)
        ChangeArea(area, held->starts.data(), held->lengths.data(), pixel, background);
    // Painted afresh: within the clip. Painted over what is held: where
    // something else was drawn over it since.
    PixelRect const placed = Moved(area);
    std::vector<PixelRect> const* const rewritten = over ? &held->overdrawn : &m_clip;
    for (PixelRect part : *rewritten) {
        PixelRect const within = Overlap(over ? Moved(part) : part, placed);
        if (within.IsEmpty())
            continue;
        auto const first = static_cast<std::size_t>(within.left - placed.left);
        for (int row = within.top; row <= within.LastRow(); ++row)
            FillRow(m_pixels + row * m_wordsPerLine + within.left, m_starts.data() + first, m_lengths.data() + first,
                static_cast<std::size_t>(within.width), static_cast<std::uint32_t>(row), pixel, background);
    }
    if (!m_rest.empty())
        Fill(m_rest, pixel);
    if (!held)
        return over;
    held->valid = whole;
    if (!whole)
        return over;
    held->place = Place();
    held->area = area;
    held->pixel = pixel;
    held->background = background;
    held->starts.assign(m_starts.begin(), m_starts.end());
    held->lengths.assign(m_lengths.begin(), m_lengths.end());
    // The spans beyond a column's first lie outside its held rows.
    held->overdrawn.clear();
    for (auto const& span : m_rest)
        held->overdrawn.push_back({ span.column, span.top, 1, span.bottom - span.top + 1 });
    return over;
}

void ColumnWriter::FillRect(PixelRect rect, std::uint32_t pixel) const
{
    PixelRect const placed = Moved(rect);
    for (PixelRect const& clip : m_clip) {
        PixelRect const within = Overlap(clip, placed);
        if (within.IsEmpty())
            continue;
        for (int row = within.top; row <= within.LastRow(); ++row)
            FillChanged(m_pixels + row * m_wordsPerLine + within.left, static_cast<std::size_t>(within.width), pixel);
    }
}

void ColumnWriter::FillChanged(std::uint32_t* out, std::size_t count, std::uint32_t pixel)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i const value = _mm_set1_epi32(static_cast<int>(pixel));
    for (; i + 4 <= count; i += 4) {
        __m128i const was = _mm_loadu_si128(reinterpret_cast<__m128i const*>(out + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(value, was)) != 0xFFFF)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
    }
#endif
    for (; i < count; ++i)
        if (out[i] != pixel)
            out[i] = pixel;
}

bool ColumnWriter::ClipCovers(PixelRect area) const
{
    // The clip's rectangles do not overlap, so the area is covered when
    // their parts within it add up to it.
    long long covered = 0;
    for (PixelRect const& clip : m_clip) {
        PixelRect const within = Overlap(clip, Moved(area));
        covered += static_cast<long long>(within.width) * within.height;
    }
    return covered == static_cast<long long>(area.width) * area.height;
}

ImagePlace ColumnWriter::Place() const
{
    return { reinterpret_cast<std::uintptr_t>(m_pixels), m_wordsPerLine, m_dx, m_dy };
}

PixelRect ColumnWriter::Moved(PixelRect rect) const
{
    return { rect.left + m_dx, rect.top + m_dy, rect.width, rect.height };
}

void ColumnWriter::ChangeArea(PixelRect area, std::uint32_t const* heldStarts, std::uint32_t const* heldLengths, std::uint32_t pixel,
    std::uint32_t background) const
{
    // Only the rows between the first and the last that a changed span
    // begins or ends in, or covers where it came or went.
    auto const width = static_cast<std::size_t>(area.width);
    std::uint32_t first = UINT32_MAX;
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < width; ++i) {
        if (heldStarts[i] == m_starts[i] && heldLengths[i] == m_lengths[i])
            continue;
        if (heldLengths[i] != 0) {
            first = std::min(first, heldStarts[i]);
            last = std::max(last, heldStarts[i] + heldLengths[i]);
        }
        if (m_lengths[i] != 0) {
            first = std::min(first, m_starts[i]);
            last = std::max(last, m_starts[i] + m_lengths[i]);
        }
    }
    std::uint32_t* const firstColumn = m_pixels + area.left + m_dx;
    for (std::uint32_t row = first; row < last; ++row)
        ChangeRow(firstColumn + static_cast<std::ptrdiff_t>(row) * m_wordsPerLine, heldStarts, heldLengths, m_starts.data(), m_lengths.data(),
            width, row, pixel, background);
}

void ColumnWriter::ChangeRow(std::uint32_t* out, std::uint32_t const* heldStarts, std::uint32_t const* heldLengths,
    std::uint32_t const* starts, std::uint32_t const* lengths, std::size_t count, std::uint32_t row, std::uint32_t pixel,
    std::uint32_t background)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i const rows = _mm_set1_epi32(static_cast<int>(row));
    __m128i const backgrounds = _mm_set1_epi32(static_cast<int>(background));
    __m128i const difference = _mm_set1_epi32(static_cast<int>(pixel ^ background));
    for (; i + 4 <= count; i += 4) {
        __m128i const now = InSpans(rows, starts + i, lengths + i);
        __m128i const before = InSpans(rows, heldStarts + i, heldLengths + i);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(now, before)) != 0xFFFF)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(backgrounds, _mm_and_si128(difference, now)));
    }
#endif
    for (; i < count; ++i) {
        bool const now = row - starts[i] < lengths[i];
        if (now != (row - heldStarts[i] < heldLengths[i]))
            out[i] = now ? pixel : background;
    }
}

void ColumnWriter::FillRow(std::uint32_t* out, std::uint32_t const* starts, std::uint32_t const* lengths, std::size_t count,
    std::uint32_t row, std::uint32_t pixel, std::uint32_t background)
{
    // A pixel is in its column's span when row - start, taken without sign,
    // is less than the span's length.
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time, without a branch, and stored only where they
    // change: the window system reads the image after every frame, and a
    // store takes the memory back from it, which costs more than all the
    // rest. Frame after frame most of a chart stays as it was.
    __m128i const rows = _mm_set1_epi32(static_cast<int>(row));
    __m128i const backgrounds = _mm_set1_epi32(static_cast<int>(background));
    __m128i const difference = _mm_set1_epi32(static_cast<int>(pixel ^ background));
    for (; i + 4 <= count; i += 4) {
        __m128i const inside = InSpans(rows, starts + i, lengths + i);
        __m128i const value = _mm_xor_si128(backgrounds, _mm_and_si128(difference, inside));
        __m128i const was = _mm_loadu_si128(reinterpret_cast<__m128i const*>(out + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(value, was)) != 0xFFFF)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
    }
#endif
    for (; i < count; ++i) {
        std::uint32_t const value = row - starts[i] < lengths[i] ? pixel : background;
        if (out[i] != value)
            out[i] = value;
    }
}

// Columns sorted by column, all in one group.
void ColumnWriter::FillGroup(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect) const
{
    // The rows within the clip that any of the columns cover, and those that
    // all of them do.
    int top = rect.LastRow() + 1;
    int bottom = rect.top - 1;
    int commonTop = rect.top;
    int commonBottom = rect.LastRow();
    int left = rect.LastColumn() + 1;
    int right = rect.left - 1;
    int previous = INT_MIN;
    bool adjoining = true;
    for (auto const& span : group) {
        int const x = span.column + m_dx;
        adjoining = adjoining && (previous == INT_MIN || x == previous + 1);
        previous = x;
        if (x < rect.left || x > rect.LastColumn())
            continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, span.top + m_dy);
        bottom = std::max(bottom, span.bottom + m_dy);
        commonTop = std::max(commonTop, span.top + m_dy);
        commonBottom = std::min(commonBottom, span.bottom + m_dy);
    }
    top = std::max(top, rect.top);
    bottom = std::min(bottom, rect.LastRow());
    if (left > right || top > bottom)
        return;
    if (!adjoining || commonTop > commonBottom) {
        FillBands(group, pixel, rect, top, bottom);
        return;
    }
    for (int row = commonTop; row <= commonBottom; ++row)
        std::fill_n(m_pixels + row * m_wordsPerLine + left, right - left + 1, pixel);
    FillBands(group, pixel, rect, top, commonTop - 1);
    FillBands(group, pixel, rect, commonBottom + 1, bottom);
}

// The pixels of the columns within rows first..last and the clip.
void ColumnWriter::FillBands(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect, int first, int last) const
{
    // Short pieces far apart are written one by one: going over every band
    // for each costs more.
    long long pixels = 0;
    for (auto const& span : group)
        pixels += std::max(0, std::min(span.bottom + m_dy, last) - std::max(span.top + m_dy, first) + 1);
    if (pixels < 2LL * (last - first + 1)) {
        FillRows(group, pixel, rect, first, last);
        return;
    }
    for (int bandTop = first; bandTop <= last; bandTop += kBandRows)
        FillRows(group, pixel, rect, bandTop, std::min(last, bandTop + kBandRows - 1));
}

void ColumnWriter::FillRows(std::span<ColumnSpan const> group, std::uint32_t pixel, PixelRect const& rect, int first, int last) const
{
    for (auto const& span : group) {
        int const x = span.column + m_dx;
        if (x < rect.left || x > rect.LastColumn())
            continue;
        int const from = std::max(span.top + m_dy, first);
        int const to = std::min(span.bottom + m_dy, last);
        std::uint32_t* word = m_pixels + from * m_wordsPerLine + x;
        for (int row = from; row <= to; ++row, word += m_wordsPerLine)
            *word = pixel;
    }
}

bool ColumnsCover(std::span<PixelLine const> run, std::size_t i)
{
    auto const& line = run[i];
    int const top = std::min(line.y0, line.y1);
    int const bottom = std::max(line.y0, line.y1);
    if (std::abs(line.x1 - line.x0) != 1 || bottom - top < 2 || i == 0 || i + 1 == run.size())
        return false;
    auto const covers = [&](PixelLine const& span, int column) {
        return span.x0 == column && span.x1 == column && std::min(span.y0, span.y1) <= top && std::max(span.y0, span.y1) >= bottom;
    };
    return covers(run[i - 1], line.x0) && covers(run[i + 1], line.x1);
}

}
