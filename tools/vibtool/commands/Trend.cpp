/*
 * Draws readings as a picture made of rectangles, texts and line pieces, and runs the trend
 * command around it. TrendTracer fixes both axes from the files' scans when it is built, so the
 * scans must be complete by then. Readings arrive one by one or as gathered seconds; each second
 * is held until the next one starts, then drawn as a short vertical stroke joined to the one
 * before. Finish draws the second still held and adds axes, limits, caption and legend. RunTrend
 * first tries to read each file once, and falls back to dating the files beforehand and drawing
 * them in batches.
 */
#include "vibtool/commands/Trend.h"

#include "vibtool/commands/Outcome.h"
#include "vibtool/io/Output.h"
#include "vibtool/io/TerminalProgress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace ostrel::vibtool {

namespace {

// Margins in pixels around the data area: value labels go to the left, caption and legend above,
// and the times with the dates under them below.
constexpr int kLeftMargin = 70;
constexpr int kRightMargin = 24;
constexpr int kTopMargin = 44;
constexpr int kBottomMargin = 64;

// Steps of the time axis, in seconds: the first that leaves room for the
// labels is taken.
constexpr std::int64_t kTimeSteps[] = { 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 2 * 86400,
    7 * 86400, 14 * 86400, 28 * 86400 };
// Pixels reckoned for each time label when the step is chosen.
constexpr int kTimeLabelWidth = 56;
// About the width of a date label, "2026-12-12", in pixels, and a little room.
constexpr double kDateLabelWidth = 76.0;

std::string HourMinute(std::int32_t timeOfDay)
{
    return FormatTime(timeOfDay).substr(0, 5);
}

}

TrendTracer::TrendTracer(TrendSettings const& settings, std::vector<InputFile> const& files, BadLineReport& bad)
    : m_settings(settings)
    , m_bad(bad)
{
    // The least size is 70 + 24 + 10 = 104 by 44 + 64 + 10 = 118 pixels, so that something is left
    // between the margins.
    m_settings.width = std::clamp(m_settings.width, kLeftMargin + kRightMargin + 10, 20000);
    m_settings.height = std::clamp(m_settings.height, kTopMargin + kBottomMargin + 10, 20000);
    m_area = graph::DataAreaFor(m_settings.width, m_settings.height, { kLeftMargin, kRightMargin, kTopMargin, kBottomMargin });

    bool any = false;
    double low = 0.0;
    double high = 0.0;
    for (auto const& file : files) {
        // A file without readings has no extent, and its scan would pull the axes towards values
        // that no reading has.
        if (file.scan.readings == 0)
            continue;
        ++m_files;
        double const fileLow = m_settings.drawX ? std::min(file.scan.lowestX, file.scan.lowestY) : file.scan.lowestY;
        double const fileHigh = m_settings.drawX ? std::max(file.scan.highestX, file.scan.highestY) : file.scan.highestY;
        if (!any) {
            m_first = file.FirstMoment();
            m_last = file.LastMoment();
            low = fileLow;
            high = fileHigh;
            any = true;
        }
        m_first = std::min(m_first, file.FirstMoment());
        m_last = std::max(m_last, file.LastMoment());
        low = std::min(low, fileLow);
        high = std::max(high, fileHigh);
    }
    // Limits widen the value axis, so a limit beyond all readings still shows. Without any
    // reading, the first limit gives the range its start.
    for (double limit : m_settings.limits) {
        if (!any) {
            low = high = limit;
            any = true;
        }
        low = std::min(low, limit);
        high = std::max(high, limit);
    }
    // A twentieth of the range is added at both ends, but at least 5: values from 0 to 200 get an
    // axis from -10 to 210. Equal values, say 10 and 10, get 5 to 15, so the range is not empty.
    double const pad = std::max(5.0, (high - low) * 0.05);
    // At least a minute, so that readings of a single moment, or none, still leave an axis with a
    // length.
    double const span = static_cast<double>(std::max<Moment>(m_last - m_first, 60));
    m_x = graph::HorizontalMapping({ 0.0, span }, m_area);
    m_y = graph::VerticalMapping({ low - pad, high + pad }, m_area);
    double const secondsPerColumn = span / std::max(1, m_area.width - 1);
    // Over long spans neighbouring readings may lie more than a minute apart and still be close on
    // the picture. A day over 1501 columns has 57.6 seconds per column, so gaps up to 173 seconds
    // are joined; an hour has 2.4, and the 60 seconds stand.
    m_gap = std::max<std::int64_t>(kTrendGapSeconds, static_cast<std::int64_t>(std::ceil(3 * secondsPerColumn)));

    m_xSeries.color = kTrendX;
    m_ySeries.color = kTrendY;
    // The tracers put their pieces into the lines kept beside them, which Finish copies into the
    // picture after flushing.
    m_xSeries.tracer.emplace(m_area, m_xSeries.lines);
    m_ySeries.tracer.emplace(m_area, m_ySeries.lines);
}

void TrendTracer::AddPoint(Series& series, graph::PixelPoint point, bool joined)
{
    // A reading on its own draws a dot: a line of no length.
    series.tracer->Add(joined ? series.last : point, point, series.color);
    // Kept for an unjoined point too, since the next point may be joined to it.
    series.last = point;
}

// Only the first value follows the joined flag; the other three continue the stroke in the same
// column. Readings 3, 9, 1, 5 are drawn as 3, 1, 9, 5: the stroke covers the extremes and ends at
// the last value, where the line to the next second begins.
void TrendTracer::DrawSecond(Series& series, SecondOf const& second, double x, bool joined)
{
    AddPoint(series, { x, m_y.ToPixel(second.first) }, joined);
    AddPoint(series, { x, m_y.ToPixel(second.lowest) }, true);
    AddPoint(series, { x, m_y.ToPixel(second.highest) }, true);
    AddPoint(series, { x, m_y.ToPixel(second.last) }, true);
}

void TrendTracer::DrawPending()
{
    if (!m_pending)
        return;
    // The line breaks here, so what the mergers still hold of the stretch before is flushed before
    // the new one starts.
    if (!m_pendingJoined) {
        m_xSeries.tracer->Merger().Flush();
        m_ySeries.tracer->Merger().Flush();
    }
    // The time axis counts seconds from the first moment, not from day 0.
    double const x = m_x.ToPixel(static_cast<double>(m_pendingMoment - m_first));
    if (m_settings.drawX)
        DrawSecond(m_xSeries, m_pendingX, x, m_pendingJoined);
    DrawSecond(m_ySeries, m_pendingY, x, m_pendingJoined);
    m_pending = false;
}

void TrendTracer::StartSecond(Moment moment)
{
    // Must come before the fields below change, as it draws with their old values. For the same
    // reason callers set m_pendingX and m_pendingY only after this method returns.
    DrawPending();
    m_pending = true;
    // No line leads to the first second, back in time (as when files overlap) or across a gap.
    // With a gap of 60, moment 160 is joined to 100 and 161 is not.
    m_pendingJoined = m_started && moment >= m_previous && moment - m_previous <= m_gap;
    m_pendingMoment = moment;
    m_started = true;
    m_previous = moment;
}

void TrendTracer::OnReading(ReadingAt const& at)
{
    ++m_readings;
    if (m_pending && at.moment == m_pendingMoment) {
        m_pendingX.Add(at.reading.x);
        m_pendingY.Add(at.reading.y);
        return;
    }
    StartSecond(at.moment);
    m_pendingX.Start(at.reading.x);
    m_pendingY.Start(at.reading.y);
}

void TrendTracer::AddSeconds(std::vector<Second> const& seconds)
{
    for (auto const& second : seconds) {
        m_readings += second.readings;
        // The second held may come from the end of the previous call. If the next file begins
        // within the same second, both parts become one stroke, as they would reading by reading.
        if (m_pending && second.moment == m_pendingMoment) {
            m_pendingX.Add(second.x);
            m_pendingY.Add(second.y);
            continue;
        }
        StartSecond(second.moment);
        m_pendingX = second.x;
        m_pendingY = second.y;
    }
}

namespace {

// Gathers a file's readings into seconds.
class SecondGatherer final : public ReadingWalker {
public:
    // held (when given) counts the seconds held by all gatherers: past
    // most, every gatherer lets its seconds go and gathers no more.
    struct Limit {
        // Null means no limit, and nothing is counted then.
        std::atomic<std::size_t>* held { nullptr };
        std::size_t most { 0 };
    };
    explicit SecondGatherer(BadLineReport& bad)
        : m_bad(bad)
    {
    }
    SecondGatherer(BadLineReport& bad, Limit limit)
        : m_bad(bad)
        , m_limit(limit)
    {
    }
    void OnReading(ReadingAt const& at) override
    {
        // Looks at the latest second only, so a moment that comes back later gets an entry of its
        // own and the order of reading is kept.
        if (!m_seconds.empty() && m_seconds.back().moment == at.moment) {
            auto& second = m_seconds.back();
            ++second.readings;
            second.x.Add(at.reading.x);
            second.y.Add(at.reading.y);
            return;
        }
        // The count is raised before the second is stored: with most at 2, the third new second
        // among all gatherers goes over. The count never goes down, so the others stop at their
        // next new second. A gatherer already full is tested first and counts no further.
        if (m_limit.held && (m_full || ++*m_limit.held > m_limit.most)) {
            m_full = true;
            m_seconds = {};
            return;
        }
        TrendTracer::Second second;
        second.moment = at.moment;
        second.readings = 1;
        second.x.Start(at.reading.x);
        second.y.Start(at.reading.y);
        m_seconds.push_back(second);
    }
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }
    std::vector<TrendTracer::Second>& Seconds() { return m_seconds; }
    // Whether the seconds were let go.
    bool Full() const { return m_full || (m_limit.held && *m_limit.held > m_limit.most); }

private:
    BadLineReport& m_bad;
    Limit m_limit;
    // Set when this gatherer itself meets the limit. One that finished earlier learns of it from
    // the shared count, which is why Full looks at both.
    bool m_full { false };
    std::vector<TrendTracer::Second> m_seconds;
};

}

bool TraceFiles(std::vector<InputFile> const& files, TrendTracer& tracer, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress)
{
    std::uint64_t const total = TotalSize(files);
    SharedProgress shared(progress, total);
    bool allRead = true;
    // A few files at a time, so memory stays flat however many there are.
    constexpr std::size_t kBatch = 4;
    for (std::size_t begin = 0; begin < files.size(); begin += kBatch) {
        // The last batch takes what is left: ten files go as 4, 4 and 2. The parts are destroyed
        // with each batch, and their seconds with them.
        std::size_t const count = std::min(kBatch, files.size() - begin);
        std::vector<FilePart<SecondGatherer>> parts(count);
        ForEachInParallel(count, [&](std::size_t i) {
            auto& part = parts[i];
            part.walker.emplace(part.bad);
            InputFile const& file = files[begin + i];
            part.scan = WalkFile(file, file.firstDay, *part.walker, part.error, shared.ForFile());
        });
        for (std::size_t i = 0; i < count; ++i) {
            bad.Append(parts[i].bad);
            // The seconds gathered before the failure are still drawn below, while the error makes
            // the result false.
            if (!parts[i].scan) {
                errors.push_back({ files[begin + i].path, parts[i].error });
                allRead = false;
            }
            // Drawn here, after the batch's tasks are done and in the order of the files, because
            // joining depends on the second before.
            tracer.AddSeconds(parts[i].walker->Seconds());
        }
    }
    shared.Done();
    return allRead;
}

std::optional<TrendPicture> TraceFilesOnce(std::vector<InputFile> const& files, TrendSettings const& settings, BadLineReport& bad,
    Progress const& progress, std::size_t mostSeconds)
{
    std::uint64_t const total = TotalSize(files);
    SharedProgress shared(progress, total);
    std::vector<FilePart<SecondGatherer>> parts(files.size());
    std::atomic<std::size_t> held { 0 };
    ForEachInParallel(files.size(), [&](std::size_t i) {
        auto& part = parts[i];
        part.walker.emplace(part.bad, SecondGatherer::Limit { &held, mostSeconds });
        // Once the limit is passed, files not yet begun are not read at all, as the picture will
        // be given up anyway.
        if (part.walker->Full())
            return;
        part.scan = WalkFile(files[i], files[i].firstDay, *part.walker, part.error, shared.ForFile());
    });
    shared.Done();
    // The axes come from what the files hold, read through, and their
    // dates from their ends: both must hold.
    std::vector<InputFile> read = files;
    // All files are checked before anything reaches bad, so that a caller who falls back to
    // TraceFiles does not get the same bad lines twice.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (parts[i].walker->Full() || !parts[i].scan || !DatingHolds(files[i], *parts[i].scan))
            return std::nullopt;
        // The tracer takes its axes from these scans, so they are replaced by those of the full
        // read.
        read[i].scan = *parts[i].scan;
        read[i].dated = Dated::Certainly;
    }
    TrendTracer tracer(settings, read, bad);
    for (std::size_t i = 0; i < files.size(); ++i) {
        bad.Append(parts[i].bad);
        tracer.AddSeconds(parts[i].walker->Seconds());
        // Each file's seconds are let go as soon as they are drawn, while the lines grow.
        parts[i].walker.reset();
    }
    return tracer.Finish();
}

// Grid lines and labels at round values.
void TrendTracer::AddValueAxis(TrendPicture& picture) const
{
    auto const& area = m_area;
    using Anchor = TrendText::Anchor;

    // About one tick for every 40 pixels and at least two: a height of 492 asks for up to 12.
    int const valueTicks = std::max(2, area.height / 40);
    for (auto const& tick : graph::PlaceTicks(m_y.range, { graph::kMinTicks, valueTicks })) {
        int const row = static_cast<int>(std::lround(m_y.ToPixel(tick.value)));
        if (row < area.top || row > area.LastRow())
            continue;
        picture.rects.push_back({ area.left, row, area.width, 1, kTrendGrid });
        picture.rects.push_back({ area.left - 5, row, 5, 1, model::kBlack });
        picture.texts.push_back({ area.left - 8.0, row + 0.5, Anchor::MiddleRight, tick.label });
    }
}

// Times of day at a round step, the date at each midnight.
void TrendTracer::AddTimeAxis(TrendPicture& picture) const
{
    auto const& area = m_area;
    using Anchor = TrendText::Anchor;

    double const span = m_x.range.high;
    // The widest step stands when no candidate leaves room enough.
    std::int64_t step = kTimeSteps[std::size(kTimeSteps) - 1];
    for (std::int64_t candidate : kTimeSteps) {
        // For a day over 1500 pixels, half hours would need 48 * 56 = 2688 pixels, while hours
        // need 24 * 56 = 1344 and are taken.
        if (span / static_cast<double>(candidate) * kTimeLabelWidth <= area.width) {
            step = candidate;
            break;
        }
    }
    Moment const end = m_first + static_cast<Moment>(span);
    // PeriodStart rounds down, so the tick may lie before the axis: from 10:20 with hourly steps
    // it gives 10:00, and the first tick becomes 11:00.
    Moment firstTick = PeriodStart(m_first, step);
    if (firstTick < m_first)
        firstTick += step;
    for (Moment tick = firstTick; tick <= end; tick += step) {
        int const column = static_cast<int>(std::lround(m_x.ToPixel(static_cast<double>(tick - m_first))));
        std::int64_t const day = PeriodStart(tick, kSecondsPerDay) / kSecondsPerDay;
        auto const time = static_cast<std::int32_t>(tick - day * kSecondsPerDay);
        bool const midnight = time == 0;
        picture.rects.push_back({ column, area.top, 1, area.height, midnight ? kTrendMidnight : kTrendGrid });
        picture.rects.push_back({ column, area.LastRow() + 1, 1, 5, model::kBlack });
        picture.texts.push_back({ column + 0.5, area.LastRow() + 8.0, Anchor::TopCentre, HourMinute(time) });
        // The clamp below needs its lower bound to be no greater than its upper one. The least
        // width of 104 keeps this, with 38 and 66.
        if (midnight || step >= kSecondsPerDay) {
            // A date at either end of the axis is moved inwards to be seen whole.
            double const x = std::clamp(column + 0.5, kDateLabelWidth / 2, picture.width - kDateLabelWidth / 2);
            picture.texts.push_back({ x, area.LastRow() + 26.0, Anchor::TopCentre, FormatDate(day) });
        }
    }
}

// A dashed line and a label for each limit.
void TrendTracer::AddLimits(TrendPicture& picture) const
{
    auto const& area = m_area;
    using Anchor = TrendText::Anchor;

    for (double limit : m_settings.limits) {
        int const row = static_cast<int>(std::lround(m_y.ToPixel(limit)));
        if (row < area.top || row > area.LastRow())
            continue;
        // Dashes of five pixels with gaps of three; the last one is cut at the edge of the area.
        for (int column = area.left; column <= area.LastColumn(); column += 8)
            picture.rects.push_back({ column, row, std::min(5, area.LastColumn() - column + 1), 1, kTrendLimit });
        char text[64];
        std::snprintf(text, sizeof text, "limit %g", limit);
        picture.texts.push_back({ area.LastColumn() - 4.0, row - 9.0, Anchor::MiddleRight, text });
    }
}

// The frame, what the picture shows, and which colour is which.
void TrendTracer::AddCaptionAndLegend(TrendPicture& picture) const
{
    auto const& area = m_area;
    using Anchor = TrendText::Anchor;

    // Frame.
    picture.rects.push_back({ area.left, area.top, area.width, 1, model::kBlack });
    picture.rects.push_back({ area.left, area.LastRow(), area.width, 1, model::kBlack });
    picture.rects.push_back({ area.left, area.top, 1, area.height, model::kBlack });
    picture.rects.push_back({ area.LastColumn(), area.top, 1, area.height, model::kBlack });

    // Caption and legend.
    std::string caption;
    // Without readings the first and last moments are still 0, and the caption would name a day
    // that means nothing.
    if (m_readings > 0) {
        std::int64_t const firstDay = PeriodStart(m_first, kSecondsPerDay) / kSecondsPerDay;
        std::int64_t const lastDay = PeriodStart(m_last, kSecondsPerDay) / kSecondsPerDay;
        caption = FormatDate(firstDay) + " " + FormatTime(static_cast<std::int32_t>(m_first - firstDay * kSecondsPerDay)) + " to "
            + FormatDate(lastDay) + " " + FormatTime(static_cast<std::int32_t>(m_last - lastDay * kSecondsPerDay)) + ", "
            + std::to_string(m_readings) + " readings in " + std::to_string(m_files) + (m_files == 1 ? " file" : " files");
    } else {
        caption = "no readings";
    }
    picture.texts.push_back({ static_cast<double>(area.left), area.top - 14.0, Anchor::BottomLeft, caption });
    int legend = area.LastColumn() - 150;
    if (m_settings.drawX) {
        picture.rects.push_back({ legend, area.top - 22, 20, 2, kTrendX });
        picture.texts.push_back({ legend + 26.0, area.top - 21.0, Anchor::MiddleLeft, "X" });
    }
    // Moved on even when X is left out, so that Y's key keeps its place.
    legend += 60;
    picture.rects.push_back({ legend, area.top - 22, 20, 2, kTrendY });
    picture.texts.push_back({ legend + 26.0, area.top - 21.0, Anchor::MiddleLeft, "Y" });
}

TrendPicture TrendTracer::Finish()
{
    // The last second is still held, as no later one came to push it out. It has to be drawn, and
    // both mergers flushed, before the lines are copied below.
    DrawPending();
    m_xSeries.tracer->Merger().Flush();
    m_ySeries.tracer->Merger().Flush();

    TrendPicture picture;
    picture.width = m_settings.width;
    picture.height = m_settings.height;
    picture.area = m_area;
    picture.x = m_x;
    picture.y = m_y;

    AddValueAxis(picture);
    AddTimeAxis(picture);
    AddLimits(picture);
    if (m_settings.drawX)
        picture.lines.insert(picture.lines.end(), m_xSeries.lines.begin(), m_xSeries.lines.end());
    picture.lines.insert(picture.lines.end(), m_ySeries.lines.begin(), m_ySeries.lines.end());

    AddCaptionAndLegend(picture);
    return picture;
}

int RunTrend(Options const& options, PictureWriter const& paint)
{
    // The output must have been set by now; it is not tested here.
    std::string const& target = *options.output;
    std::string const extension = std::filesystem::path(target).extension().string();
    // Tested before any input is read, so a wrong name fails at once. The comparison is exact:
    // .PNG is refused.
    if (extension != ".png" && extension != ".svg" && extension != ".pdf") {
        std::fprintf(stderr, "ostrel-vibtool: %s: the picture's name must end in .png, .svg or .pdf\n", target.c_str());
        return kFailed;
    }
    TrendSettings settings;
    settings.width = options.width;
    settings.height = options.height;
    settings.limits = options.limits;
    settings.drawX = options.drawX;
    // Each file read once, dated from its ends; only when that cannot be
    // done are the files dated by a pass over each and then drawn.
    Inputs inputs = Collect(options, options.quiet, Dating::FromEnds);
    BadLineReport bad;
    std::optional<TrendPicture> once;
    {
        TerminalProgress progress("trend", options.quiet);
        once = TraceFilesOnce(inputs.files, settings, bad, progress.Callback());
    }
    if (!once) {
        // Replaces the inputs as a whole, including the errors of the first collection, so these
        // are not told twice.
        inputs = Collect(options, options.quiet);
        TrendTracer tracer(settings, inputs.files, bad);
        {
            TerminalProgress progress("trend", options.quiet);
            TraceFiles(inputs.files, tracer, bad, inputs.errors, progress.Callback());
        }
        once = tracer.Finish();
    }
    TrendPicture const& picture = *once;

    bool const failed = !paint(picture, target);
    if (failed) {
        std::fprintf(stderr, "ostrel-vibtool: cannot write the picture %s\n", target.c_str());
        // Leaves no half-written picture behind.
        std::filesystem::remove(target);
    }
    std::fputs(bad.Take().c_str(), stderr);
    TellErrors(inputs.errors);
    if (failed)
        return kFailed;
    // A picture has been written by now, but an input that could not be read still makes the run a
    // failure; bad lines alone give the milder status.
    if (!inputs.errors.empty())
        return kFailed;
    return bad.Count() > 0 ? kProblems : kAllWell;
}

}
