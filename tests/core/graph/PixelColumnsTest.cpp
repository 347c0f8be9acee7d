#include "core/graph/PixelColumns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

using namespace ostrel::graph;

namespace {

// An image of 32-bit pixels with room after each row, as images have.
struct Image {
    static constexpr int kWidth = 70;
    static constexpr int kHeight = 60;
    static constexpr int kWordsPerLine = 80;
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(kWordsPerLine * kHeight, 0);
};

struct Placement {
    const char* what;
    int dx;
    int dy;
    std::vector<PixelRect> clip;
};

// The pixels the writer must set, one by one: each pixel of each column,
// moved to the image, where a clip rectangle holds it.
std::vector<std::uint32_t> Expected(Placement const& placement, std::vector<ColumnSpan> const& columns, std::uint32_t pixel)
{
    Image image;
    for (auto const& span : columns) {
        for (int row = span.top; row <= span.bottom; ++row) {
            int const x = span.column + placement.dx;
            int const y = row + placement.dy;
            bool const inside = std::any_of(placement.clip.begin(), placement.clip.end(), [&](PixelRect const& r) { return r.Contains(x, y); });
            if (inside)
                image.words[static_cast<std::size_t>(y * Image::kWordsPerLine + x)] = pixel;
        }
    }
    return image.words;
}

// Columns as the chart's lines give them: runs of neighbouring columns
// (a dense series), columns far apart (what changed since the last frame),
// several spans in one column, and columns beyond the clip on every side.
std::vector<std::vector<ColumnSpan>> ColumnSets()
{
    std::vector<std::vector<ColumnSpan>> sets {
        {},
        { { 5, 3, 40 } },
        { { 15, 10, 20 }, { 16, 12, 30 }, { 17, 0, 59 } },
        { { 30, 10, 20 }, { 30, 25, 28 }, { 31, 5, 6 } },
        { { -10, -5, 80 }, { 100, 0, 10 }, { 20, -20, -1 }, { 21, 60, 70 } },
    };
    std::mt19937 random(14);
    for (int set = 0; set < 40; ++set) {
        std::vector<ColumnSpan> columns;
        int const count = std::uniform_int_distribution(1, 90)(random);
        // Every column once, some twice, or far apart.
        int const maxStep = set % 3 == 0 ? 1 : set % 3 == 1 ? 2 : 9;
        int const minStep = set % 3 == 1 ? 0 : 1;
        int column = std::uniform_int_distribution(-5, 20)(random);
        for (int i = 0; i < count; ++i) {
            int const a = std::uniform_int_distribution(-4, 64)(random);
            int const b = std::uniform_int_distribution(a, a + (set % 4 == 0 ? 3 : 50))(random);
            columns.push_back({ column, a, b });
            column += std::uniform_int_distribution(minStep, maxStep)(random);
        }
        std::shuffle(columns.begin(), columns.end(), random);
        sets.push_back(std::move(columns));
    }
    return sets;
}

TEST(ColumnWriter, SetsThePixelsOfTheColumnsWithinTheClip)
{
    const std::vector<Placement> placements {
        { "the whole image", 0, 0, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "moved by whole pixels", 7, -3, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "a data area", 2, 1, { { 10, 8, 45, 40 } } },
        { "a clip of two rectangles", -1, 4, { { 0, 0, 30, 20 }, { 33, 25, 20, 30 } } },
        { "nothing to write", 0, 0, {} },
    };
    constexpr std::uint32_t kPixel = 0xff336699;
    for (Placement const& placement : placements) {
        SCOPED_TRACE(placement.what);
        int set = 0;
        for (auto columns : ColumnSets()) {
            SCOPED_TRACE(testing::Message() << "set " << set++);
            std::vector<std::uint32_t> const expected = Expected(placement, columns, kPixel);
            Image image;
            ColumnWriter const writer(image.words.data(), Image::kWordsPerLine, placement.dx, placement.dy, placement.clip);
            writer.Fill(columns, kPixel);
            ASSERT_EQ(image.words, expected);
        }
    }
}

// The image after filling the area (moved as placed, within the clip) with
// the background and then setting the columns' pixels there, one by one.
std::vector<std::uint32_t> Afresh(std::vector<std::uint32_t> words, Placement const& placement, PixelRect area,
    std::vector<ColumnSpan> const& columns, std::uint32_t pixel, std::uint32_t background)
{
    auto const written = [&](int x, int y) {
        return area.Contains(x - placement.dx, y - placement.dy)
            && std::any_of(placement.clip.begin(), placement.clip.end(), [&](PixelRect const& r) { return r.Contains(x, y); });
    };
    for (int y = 0; y < Image::kHeight; ++y)
        for (int x = 0; x < Image::kWidth; ++x)
            if (written(x, y))
                words[static_cast<std::size_t>(y * Image::kWordsPerLine + x)] = background;
    for (auto const& span : columns)
        for (int row = span.top; row <= span.bottom; ++row)
            if (written(span.column + placement.dx, row + placement.dy))
                words[static_cast<std::size_t>((row + placement.dy) * Image::kWordsPerLine + span.column + placement.dx)] = pixel;
    return words;
}

// Painting an area afresh in one pass gives what filling it with the
// background and then setting the columns gives, within the area and the
// clip, whatever the image held before; nothing else changes.
TEST(ColumnWriter, PaintsTheAreaAndItsColumnsInOnePass)
{
    const std::vector<Placement> placements {
        { "the whole image", 0, 0, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "moved by whole pixels", 7, -3, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "a clip of two rectangles", -1, 4, { { 0, 0, 30, 20 }, { 33, 25, 20, 30 } } },
        { "nothing to write", 0, 0, {} },
    };
    const std::vector<PixelRect> areas { { 0, 0, Image::kWidth - 7, Image::kHeight }, { 4, 6, 45, 41 }, { 20, 3, 3, 50 } };
    constexpr std::uint32_t kPixel = 0xff336699;
    constexpr std::uint32_t kBackground = 0xffffffff;
    std::mt19937 random(21);
    for (Placement const& placement : placements) {
        SCOPED_TRACE(placement.what);
        for (PixelRect const& area : areas) {
            SCOPED_TRACE(testing::Message() << "area " << area.left << "," << area.top << " " << area.width << "x" << area.height);
            int set = 0;
            for (auto columns : ColumnSets()) {
                SCOPED_TRACE(testing::Message() << "set " << set++);
                // What the image held: the line, the background and other
                // colours in any order.
                Image image;
                for (auto& word : image.words)
                    word = std::array { kPixel, kBackground, 0xff000000u, 0xff00ff00u }[random() % 4];
                std::vector<std::uint32_t> const expected = Afresh(image.words, placement, area, columns, kPixel, kBackground);

                ColumnWriter const writer(image.words.data(), Image::kWordsPerLine, placement.dx, placement.dy, placement.clip);
                writer.FillArea(area, columns, kPixel, kBackground);
                ASSERT_EQ(image.words, expected);
            }
        }
    }
}

// Frame after frame, painting over what the image holds (writing only the
// pixels that change) leaves the picture painting afresh gives: with the
// spans changing, with rectangles drawn over the area in between, and when
// the clip or the placement changes so that what was held is no longer
// there.
TEST(ColumnWriter, PaintsOverWhatItHoldsAsAfresh)
{
    constexpr std::uint32_t kPixel = 0xff336699;
    constexpr std::uint32_t kBackground = 0xffffffff;
    PixelRect const area { 4, 6, 45, 41 };
    const std::vector<Placement> placements {
        { "the whole image", 0, 0, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "moved by whole pixels", 7, -3, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "just the area", 2, 1, { { area.left + 2, area.top + 1, area.width, area.height } } },
        { "part of the area", 0, 0, { { 0, 0, 30, 20 }, { 33, 25, 20, 30 } } },
    };
    std::mt19937 random(5);
    auto const columnsOf = [&] {
        std::vector<ColumnSpan> columns;
        int const middle = std::uniform_int_distribution(0, 60)(random);
        for (int column = area.left - 2; column <= area.LastColumn() + 2; ++column) {
            if (random() % 9 == 0)
                continue;
            int const top = middle + std::uniform_int_distribution(-12, 12)(random);
            columns.push_back({ column, top, top + std::uniform_int_distribution(0, 20)(random) });
            if (random() % 6 == 0) // a second span in the column, apart or touching
                columns.push_back({ column, top + 22, top + 22 + std::uniform_int_distribution(0, 5)(random) });
        }
        return columns;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Image image;
        for (auto& word : image.words)
            word = 0xff000000u | static_cast<std::uint32_t>(random());
        HeldArea held;
        for (int frame = 0; frame < 12; ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            // Mostly frames over the same place; now and then another one.
            Placement const& placement = placements[random() % 5 == 0 ? random() % placements.size() : static_cast<std::size_t>(round % 2)];
            std::vector<ColumnSpan> columns = columnsOf();
            std::vector<std::uint32_t> const expected = Afresh(image.words, placement, area, columns, kPixel, kBackground);

            ColumnWriter const writer(image.words.data(), Image::kWordsPerLine, placement.dx, placement.dy, placement.clip);
            writer.FillArea(area, columns, kPixel, kBackground, &held);
            ASSERT_EQ(image.words, expected) << placement.what;

            // Something else drawn over parts of the area, and told.
            for (int i = 0, count = static_cast<int>(random() % 4); i < count && held.valid; ++i) {
                int const left = area.left + static_cast<int>(random() % static_cast<unsigned>(area.width));
                int const top = area.top + static_cast<int>(random() % static_cast<unsigned>(area.height));
                PixelRect const drawn { left, top, 1 + static_cast<int>(random() % 6), 1 + static_cast<int>(random() % 30) };
                held.overdrawn.push_back(drawn);
                for (int y = drawn.top; y <= drawn.LastRow(); ++y)
                    for (int x = drawn.left; x <= drawn.LastColumn(); ++x) {
                        int const ix = x + placement.dx;
                        int const iy = y + placement.dy;
                        if (ix >= 0 && ix < Image::kWidth && iy >= 0 && iy < Image::kHeight)
                            image.words[static_cast<std::size_t>(iy * Image::kWordsPerLine + ix)] = 0xff123456u;
                    }
            }
        }
    }
}

// A rectangle filled over an image that holds that value in some places
// and others elsewhere: every pixel within the rectangle and the clip
// takes the value, and no other pixel changes.
TEST(ColumnWriter, FillsARectangleWithinTheClip)
{
    const std::vector<Placement> placements {
        { "the whole image", 0, 0, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "moved by whole pixels", 7, -3, { { 0, 0, Image::kWidth, Image::kHeight } } },
        { "a clip of two rectangles", -1, 4, { { 0, 0, 30, 20 }, { 33, 25, 20, 30 } } },
        { "nothing to write", 0, 0, {} },
    };
    const std::vector<PixelRect> rects {
        { 0, 0, Image::kWidth, Image::kHeight },
        { 3, 2, 1, 1 },
        { 5, 10, 9, 3 },
        { 25, 15, 13, 20 },
        { -9, -9, 20, 90 },
        { 60, 50, 40, 40 },
        { 10, 10, 0, 5 },
    };
    constexpr std::uint32_t kPixel = 0xffd4d0c8;
    std::mt19937 random(3);
    for (Placement const& placement : placements) {
        for (PixelRect const rect : rects) {
            SCOPED_TRACE(testing::Message() << placement.what << ", rect " << rect.left << "," << rect.top << " " << rect.width << "x"
                                            << rect.height);
            Image image;
            for (auto& word : image.words)
                word = random() % 3 == 0 ? kPixel : static_cast<std::uint32_t>(random());
            std::vector<std::uint32_t> const expected = Afresh(image.words, placement, rect, {}, kPixel, kPixel);
            ColumnWriter const writer(image.words.data(), Image::kWordsPerLine, placement.dx, placement.dy, placement.clip);
            writer.FillRect(rect, kPixel);
            ASSERT_EQ(image.words, expected);
        }
    }
}

TEST(ColumnsCover, LeaveOutOnlyLinesTheNeighbouringColumnsCover)
{
    struct Case {
        const char* what;
        std::vector<PixelLine> run;
        std::size_t line;
        bool covered;
    };
    const std::vector<Case> cases {
        { "a steep step between tall columns", { { 4, 0, 4, 20 }, { 4, 20, 5, 3 }, { 5, 3, 5, 25 } }, 1, true },
        { "the same going up", { { 4, 2, 4, 30 }, { 4, 3, 5, 28 }, { 5, 28, 5, 1 } }, 1, true },
        { "the column before too short", { { 4, 5, 4, 20 }, { 4, 20, 5, 3 }, { 5, 3, 5, 25 } }, 1, false },
        { "the column after too short", { { 4, 0, 4, 20 }, { 4, 20, 5, 3 }, { 5, 4, 5, 19 } }, 1, false },
        { "a flat step", { { 4, 0, 4, 20 }, { 4, 10, 5, 11 }, { 5, 3, 5, 25 } }, 1, false },
        { "two columns across", { { 4, 0, 4, 20 }, { 4, 20, 6, 3 }, { 6, 3, 6, 25 } }, 1, false },
        { "columns elsewhere", { { 3, 0, 3, 20 }, { 4, 20, 5, 3 }, { 5, 3, 5, 25 } }, 1, false },
        { "the first line of the run", { { 4, 20, 5, 3 }, { 5, 3, 5, 25 } }, 0, false },
        { "the last line of the run", { { 4, 0, 4, 20 }, { 4, 20, 5, 3 } }, 1, false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(ColumnsCover(c.run, c.line), c.covered) << c.what;
}

}
