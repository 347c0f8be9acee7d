#pragma once

#include "core/graph/ChartMath.h"
#include "vibtool/commands/TrendPicture.h"
#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Options.h"
#include "vibtool/dating/Walk.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// trend: a picture of the readings across days.
namespace ostrel::vibtool {

struct TrendSettings {
    int width { 1600 };
    int height { 600 };
    std::vector<double> limits;
    bool drawX { true };
};

// Readings further apart than this (or than three pixel columns) are not
// joined by a line.
inline constexpr std::int64_t kTrendGapSeconds = 60;

// Draws the readings of the files on a time axis across days, each pixel
// column showing the first, lowest, highest and last reading that falls in
// it, so no peak is lost. The axes come from the files' scans.
class TrendTracer final : public ReadingWalker {
public:
    TrendTracer(TrendSettings const& settings, std::vector<InputFile> const& files, BadLineReport& bad);
    void OnReading(ReadingAt const& reading) override;
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }

    TrendPicture Finish();

    // The readings of one second share a pixel column: they draw the same
    // as their first, lowest, highest and last value in turn.
    struct SecondOf {
        std::int32_t first { 0 };
        std::int32_t lowest { 0 };
        std::int32_t highest { 0 };
        std::int32_t last { 0 };
        void Start(std::int32_t value) { first = lowest = highest = last = value; }
        void Add(std::int32_t value)
        {
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
            last = value;
        }
        void Add(SecondOf const& later)
        {
            lowest = std::min(lowest, later.lowest);
            highest = std::max(highest, later.highest);
            last = later.last;
        }
    };
    // The readings of a second, gathered ahead (see TraceFiles).
    struct Second {
        Moment moment { 0 };
        std::uint32_t readings { 0 };
        SecondOf x;
        SecondOf y;
    };
    // Draws seconds gathered ahead, in order, as their readings would.
    void AddSeconds(std::vector<Second> const& seconds);

private:
    struct Series {
        std::vector<graph::PixelLine> lines;
        std::optional<graph::LineTracer> tracer;
        graph::PixelPoint last;
        model::Color color { model::kBlack };
    };
    void AddPoint(Series& series, graph::PixelPoint point, bool joined);
    void StartSecond(Moment moment);
    void DrawSecond(Series& series, SecondOf const& second, double x, bool joined);
    void DrawPending();
    // The picture's parts besides the readings' lines.
    void AddValueAxis(TrendPicture& picture) const;
    void AddTimeAxis(TrendPicture& picture) const;
    void AddLimits(TrendPicture& picture) const;
    void AddCaptionAndLegend(TrendPicture& picture) const;

    TrendSettings m_settings;
    BadLineReport& m_bad;
    graph::PixelRect m_area;
    Moment m_first { 0 };
    Moment m_last { 0 };
    graph::AxisMapping m_x;
    graph::AxisMapping m_y;
    std::int64_t m_gap { kTrendGapSeconds };
    Series m_xSeries;
    Series m_ySeries;
    bool m_started { false };
    Moment m_previous { 0 };
    // The second being gathered.
    bool m_pending { false };
    bool m_pendingJoined { false };
    Moment m_pendingMoment { 0 };
    SecondOf m_pendingX;
    SecondOf m_pendingY;
    std::uint64_t m_readings { 0 };
    std::size_t m_files { 0 };
};

// Walks the files' readings into the tracer, several files at a time
// gathered into seconds side by side, then drawn in order.
bool TraceFiles(std::vector<InputFile> const& files, TrendTracer& tracer, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress = {});

// Reads each file once, gathering its readings into seconds, and draws
// them once all are read, with the axes from what the files hold. The
// files may be dated from their ends (Dating::FromEnds). Nothing, with
// nothing told, when that is not possible: a file proves dated wrongly or
// cannot be read through, or more than mostSeconds seconds hold readings
// (the memory they take); then Collect the files with BeforeHand dating
// and draw them with TraceFiles.
inline constexpr std::size_t kMostTrendSeconds = 2'000'000;
std::optional<TrendPicture> TraceFilesOnce(std::vector<InputFile> const& files, TrendSettings const& settings, BadLineReport& bad,
    Progress const& progress = {}, std::size_t mostSeconds = kMostTrendSeconds);

// Writes a picture as PNG or PDF, by the ending of the path's name; false
// when it cannot.
using PictureWriter = std::function<bool(TrendPicture const& picture, std::string const& path)>;

// Runs trend as the options ask, an SVG written here and other pictures
// by paint; the exit status.
int RunTrend(Options const& options, PictureWriter const& paint);

}
