#include "core/graph/PixelColumns.h"

#include <algorithm>
#include <climits>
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

// The parts of rows top..bottom of a column outside the given spans of that
// column, which are sorted by their top rows, appended to out.
void Subtract(int column, int top, int bottom, std::span<ColumnSpan const> spans, std::vector<ColumnSpan>& out)
{
    int next = top;
    for (auto const& span : spans) {
        if (span.bottom < next)
            continue;
        if (span.top > bottom)
            break;
        if (span.top > next)
            out.push_back({ column, next, span.top - 1 });
        next = std::max(next, span.bottom + 1);
        if (next > bottom)
            return;
    }
    if (next <= bottom)
        out.push_back({ column, next, bottom });
}

// The spans of one column in spans sorted by column and top row.
std::span<ColumnSpan const> OfColumn(std::vector<ColumnSpan> const& spans, int column)
{
    auto const [from, to] = std::equal_range(spans.begin(), spans.end(), ColumnSpan { column, 0, 0 }, ByColumn);
    return std::span<ColumnSpan const>(spans).subspan(static_cast<std::size_t>(from - spans.begin()), static_cast<std::size_t>(to - from));
}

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
    // Short pieces far apart (what changed since the last frame) are written
    // one by one: going over every band for each costs more.
    long long pixels = 0;
    for (auto const& span : group)
        pixels += std::max(0, std::min(span.bottom + m_dy, last) - std::max(span.top + m_dy, first) + 1);
    if (pixels < 2LL * (last - first + 1)) {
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
        return;
    }
    for (int bandTop = first; bandTop <= last; bandTop += kBandRows) {
        int const bandBottom = std::min(last, bandTop + kBandRows - 1);
        for (auto const& span : group) {
            int const x = span.column + m_dx;
            if (x < rect.left || x > rect.LastColumn())
                continue;
            int const from = std::max(span.top + m_dy, bandTop);
            int const to = std::min(span.bottom + m_dy, bandBottom);
            std::uint32_t* word = m_pixels + from * m_wordsPerLine + x;
            for (int row = from; row <= to; ++row, word += m_wordsPerLine)
                *word = pixel;
        }
    }
}

void ChangedColumns(std::vector<ColumnSpan>& wasSet, std::vector<ColumnSpan> const& mayBeSet, std::vector<ColumnSpan>& isSet,
    std::vector<ColumnSpan>& white, std::vector<ColumnSpan>& coloured)
{
    std::sort(wasSet.begin(), wasSet.end(), ByColumnAndTop);
    std::sort(isSet.begin(), isSet.end(), ByColumnAndTop);
    white.clear();
    coloured.clear();
    for (std::vector<ColumnSpan> const* before : { &std::as_const(wasSet), &mayBeSet })
        for (auto const& span : *before)
            Subtract(span.column, span.top, span.bottom, OfColumn(isSet, span.column), white);
    for (auto const& span : isSet)
        Subtract(span.column, span.top, span.bottom, OfColumn(wasSet, span.column), coloured);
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
