// ostrel-vibtool: the companion command for Ostrel Vibrations' measurement
// files. The work is done by the Qt-free parts beside this file; here the
// command line, the terminal, pictures (Qt) and desktop notifications
// (D-Bus) meet them.
#include "vibtool/Commands.h"
#include "vibtool/Options.h"
#include "vibtool/Watch.h"

#include "core/files/FileNames.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace ostrel::vibtool;

namespace {

// Exit codes, which a script can test: 0 when all is well, 1 when files were read but held
// problems, 2 when a file could not be read, the output failed or the command line was wrong.
// Where both 1 and 2 apply, 2 is returned.
constexpr int kAllWell = 0;
constexpr int kProblems = 1;
constexpr int kFailed = 2;

// The decimal sign of the user's locale.
char LocaleDecimalSign()
{
    // Stays a point when the environment names a locale that is not installed.
    char sign = '.';
    if (std::setlocale(LC_NUMERIC, "")) {
        if (char const* point = std::localeconv()->decimal_point; point && point[0])
            sign = point[0];
    }
    // Back to C whether or not the user's locale could be set, so numbers read or printed from
    // here on keep the point until something sets the locale again.
    std::setlocale(LC_NUMERIC, "C");
    return sign;
}

// Progress on the terminal, at most a few times a second; nothing when
// the error stream is not a terminal.
class TerminalProgress {
public:
    // Asks about stderr itself, so an error stream redirected into a log gets no control codes.
    TerminalProgress(std::string what, bool quiet)
        : m_what(std::move(what))
        , m_shown(!quiet && ::isatty(STDERR_FILENO))
    {
    }
    ~TerminalProgress() { Done(); }

    Progress Callback()
    {
        if (!m_shown)
            return {};
        // Holds this, so the object must outlive the last call of the callback. Show takes no
        // lock, so calls must not overlap.
        return [this](std::uint64_t done, std::uint64_t total) { Show(done, total); };
    }

    void Done()
    {
        // Skipped when nothing is drawn, so calling this by hand and then again from the
        // destructor does no harm.
        if (m_drawn)
            std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }

private:
    void Show(std::uint64_t done, std::uint64_t total)
    {
        auto const now = std::chrono::steady_clock::now();
        // The first call draws at once, later ones when 200 ms have passed since the last drawing.
        // Of calls at 0, 150 and 210 ms, the second is dropped.
        if (m_drawn && now - m_last < std::chrono::milliseconds(200))
            return;
        m_last = now;
        m_drawn = true;
        // A MB is a million bytes here: 150,000,000 of 600,000,000 shows as 150 of 600 MB (25 %).
        // A total of 0 leaves out the percentage, which would divide by it.
        if (total > 0)
            std::fprintf(stderr, "\r\033[K%s: %.0f of %.0f MB (%d %%)", m_what.c_str(), done / 1e6, total / 1e6,
                static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)));
        else
            std::fprintf(stderr, "\r\033[K%s: %.0f MB", m_what.c_str(), done / 1e6);
    }

    std::string m_what;
    bool m_shown { false };
    bool m_drawn { false };
    std::chrono::steady_clock::time_point m_last;
};

void TellErrors(std::vector<InputError> const& errors)
{
    for (auto const& error : errors)
        std::fprintf(stderr, "ostrel-vibtool: %s: %s\n", error.path.c_str(), error.message.c_str());
}

// The output file, or standard output.
int OpenOutput(Options const& options)
{
    // No name and "-" both mean standard output, which is why RunExport and RunSummary compare
    // with STDOUT_FILENO before they close.
    if (!options.output || *options.output == "-")
        return STDOUT_FILENO;
    int const fd = ::open(options.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        std::fprintf(stderr, "ostrel-vibtool: cannot create %s: %s\n", options.output->c_str(), std::strerror(errno));
    return fd;
}

// Dates the inputs, with a progress line that is gone again when this returns. The default is the
// thorough dating; callers ask for FromEnds to try the quick way first, and come back with the
// default when that proves wrong.
Inputs Collect(Options const& options, bool quiet, Dating dating = Dating::BeforeHand)
{
    TerminalProgress progress("reading dates", quiet);
    return CollectInputs(options.inputs, options.date, progress.Callback(), dating);
}

// Where export may take back what it wrote: the offset its output starts
// at in a file, or 0 for output that is thrown away (/dev/null); nothing
// for a pipe or a terminal.
std::optional<off_t> RewritableFrom(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    // On Linux, character device 1:3 is /dev/null. Nothing written there stays, so 0 serves as
    // well as any offset.
    if (S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3)
        return 0;
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    // With O_APPEND each write goes to the file's end, whatever the offset is before it, so the
    // output starts at the present size.
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND))
        return status.st_size;
    // This need not be 0: a shell can hand over a file that an earlier command has already written
    // to, as in (echo head; command) > file, and those bytes must stay.
    off_t const offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0)
        return std::nullopt;
    return offset;
}

// Takes back what was written from offset on.
bool Rewind(int fd, off_t offset)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return false;
    // Of the outputs RewritableFrom accepts, /dev/null is the one that is not a regular file, and
    // there is nothing to cut off there.
    if (!S_ISREG(status.st_mode))
        return true;
    // Both steps are needed. Cutting alone leaves the offset beyond the new end: with a start of
    // 100 and 5000 bytes written it would still be 5100, and the next write would leave a gap of
    // zero bytes before it.
    return ::ftruncate(fd, offset) == 0 && ::lseek(fd, offset, SEEK_SET) == offset;
}

// The end of export and summary: tells the bad lines, then the files with errors, then a failed
// output, and picks the exit code. The count is asked for after Take(), so it has to outlast the
// text being taken.
int Finish(std::vector<InputError> const& errors, BadLineReport& bad, bool outputFailed)
{
    std::fputs(bad.Take().c_str(), stderr);
    TellErrors(errors);
    if (outputFailed) {
        std::fprintf(stderr, "ostrel-vibtool: writing the output failed: %s\n", std::strerror(errno));
        return kFailed;
    }
    if (!errors.empty())
        return kFailed;
    return bad.Count() > 0 ? kProblems : kAllWell;
}

int RunExport(Options const& options, char decimalSign)
{
    int const fd = OpenOutput(options);
    if (fd < 0)
        return kFailed;
    // A separator given on the command line wins; otherwise the locale's decimal sign decides.
    char const separator = options.separator.value_or(ListSeparatorFor(decimalSign));
    // Each file is read once, dated from its first and last readings. A
    // file holding more midnights than those show is found only once it
    // has been read: then what was written is taken back and the files are
    // exported again, dated by a pass over each. Into output that cannot
    // be taken back (a pipe) the dating is checked first by a pass over the
    // files that makes no rows.
    auto const start = RewritableFrom(fd);
    Inputs inputs = Collect(options, options.quiet, Dating::FromEnds);
    if (!start) {
        // A pipe takes large blocks in fewer steps when it holds more.
        if (struct stat status {}; ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
            ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        // What this pass reports is thrown away, because the export below reads the same files and
        // tells their bad lines and errors itself. Just misdated is looked at. The sink accepts
        // and drops whatever it is given, so the pass cannot fail on output.
        BadLineReport untold;
        std::vector<InputError> unread;
        std::string misdated;
        Output none([](std::string&&) { return true; });
        {
            TerminalProgress progress("reading dates", options.quiet);
            ExportFiles(inputs.files, none, ',', untold, unread, progress.Callback(), &misdated, { .pass = ExportBlocks::Pass::DatesOnly });
        }
        // One misdated file is enough to date the whole set again, so that this is settled before
        // the first row goes into the pipe.
        if (!misdated.empty())
            inputs = Collect(options, options.quiet);
    }
    BadLineReport bad;
    bool failed = false;
    std::string misdated;
    {
        // The scope ends before any rewinding. Flushing inside it puts the last rows into the file
        // now, where Rewind can still cut them off, and tells whether that worked, which the Flush
        // in the destructor cannot.
        Output out(fd);
        TerminalProgress progress("export", options.quiet);
        ExportFiles(inputs.files, out, separator, bad, inputs.errors, progress.Callback(), &misdated);
        failed = !out.Flush();
    }
    // Rows went out under a wrong dating. After a failed write there is no second try, as the run
    // ends with kFailed anyway.
    if (!misdated.empty() && !failed) {
        if (!Rewind(fd, *start)) {
            failed = true;
        } else {
            // The inputs' errors and the bad lines start afresh, or those of the first run would
            // be told along with the second's.
            inputs = Collect(options, options.quiet);
            bad = BadLineReport();
            Output out(fd);
            TerminalProgress progress("export", options.quiet);
            ExportFiles(inputs.files, out, separator, bad, inputs.errors, progress.Callback());
            failed = !out.Flush();
        }
    }
    // Some file systems report a failed write only at close, so its result counts too. Standard
    // output was not opened here and is left open.
    if (fd != STDOUT_FILENO && ::close(fd) != 0)
        failed = true;
    return Finish(inputs.errors, bad, failed);
}

int RunSummary(Options const& options, char decimalSign)
{
    // One pass: each file's readings are dated once it has been read.
    Inputs inputs = CollectInputs(options.inputs, options.date, {}, Dating::Later);
    BadLineReport bad;
    Summary summary(options.per, options.limit, bad);
    {
        // The scope wipes the progress line before the summary is printed, which may go to the
        // same terminal.
        TerminalProgress progress("summary", options.quiet);
        SummarizeFiles(inputs.files, options.date, summary, options.per, options.limit, bad, inputs.errors, progress.Callback());
    }
    // Opened only after the reading is done, so a run that ends before this leaves an existing
    // output file as it was.
    int const fd = OpenOutput(options);
    if (fd < 0)
        return kFailed;
    bool failed = false;
    {
        Output out(fd);
        out.Append(FormatSummary(summary.Rows(), options.per, options.limit, options.format,
            options.separator.value_or(ListSeparatorFor(decimalSign)), decimalSign));
        failed = !out.Flush();
    }
    if (fd != STDOUT_FILENO && ::close(fd) != 0)
        failed = true;
    return Finish(inputs.errors, bad, failed);
}

int RunCheck(Options const& options)
{
    // Each file is read once: a folder's files are put in order by dating
    // each from its first and last readings, and that dating is checked
    // once the file has been read. Only when one proves wrong are the files
    // dated again by a pass over each, for their order.
    Inputs inputs = Collect(options, true, Dating::FromEnds);
    Checker checker;
    TerminalProgress progress("check", options.quiet);
    std::vector<FileScan> scans;
    // found and scans run parallel to inputs.files: index i means the same file in all three, and
    // the loops below depend on that.
    auto found = checker.CheckFiles(inputs.files, &scans);
    // Erased now, since the results go to standard output, which may be the same terminal.
    progress.Done();
    bool holds = true;
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        // A file that could not be read gives nothing to judge its dating by, so it does not count
        // against it.
        bool const read = std::none_of(found[i].begin(), found[i].end(), [](Problem const& p) { return p.kind == ProblemKind::Unreadable; });
        holds = holds && (!read || DatingHolds(inputs.files[i], scans[i]));
    }
    if (!holds) {
        // The results are kept under their paths while the files change places, so that the files
        // already checked need not be checked again.
        std::vector<std::pair<std::string, std::vector<Problem>>> byPath;
        for (std::size_t i = 0; i < inputs.files.size(); ++i)
            byPath.emplace_back(inputs.files[i].path, std::move(found[i]));
        Inputs const ordered = Collect(options, true);
        inputs.files = ordered.files;
        found.clear();
        for (auto const& file : inputs.files) {
            // Results are matched by path and taken out once used, so a path given twice gets its
            // two results, one each. A path without a result left is checked now.
            auto const same = std::find_if(byPath.begin(), byPath.end(), [&](auto const& entry) { return entry.first == file.path; });
            if (same != byPath.end()) {
                found.push_back(std::move(same->second));
                byPath.erase(same);
            } else {
                found.push_back(checker.CheckFile(file.path));
            }
        }
    }
    TellErrors(inputs.errors);
    bool problems = false;
    // Inputs that failed while being collected count as unreadable too, though they need not have
    // an entry in found.
    bool unreadable = !inputs.errors.empty();
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        for (auto const& problem : found[i]) {
            std::printf("%s\n", FormatProblem(inputs.files[i].path, problem).c_str());
            if (problem.kind == ProblemKind::Unreadable)
                unreadable = true;
            else
                problems = true;
        }
    }
    if (!problems && !unreadable)
        std::printf("%zu %s checked, all well\n", inputs.files.size(), inputs.files.size() == 1 ? "file" : "files");
    std::fflush(stdout);
    // An unreadable file outweighs problems in the others: with one of each, the exit code is 2.
    return unreadable ? kFailed : problems ? kProblems : kAllWell;
}

// Red sits in the lowest byte, then green, then blue: 0x336699 gives red 0x99 (153), green 0x66
// (102) and blue 0x33 (51). Higher bits are ignored.
QColor ToQColor(ostrel::model::Color color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Paints in layers, so the order matters: white ground, rectangles, lines, and the texts on top.
// RunTrend uses it for both PNG and PDF, so it keeps to the picture's own units and leaves their
// size to the device. Antialiasing is off to keep edges sharp.
void PaintTrend(QPainter& painter, TrendPicture const& picture)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(0, 0, picture.width, picture.height), Qt::white);
    for (auto const& rect : picture.rects)
        painter.fillRect(QRect(rect.x, rect.y, rect.width, rect.height), ToQColor(rect.color));
    for (auto const& line : picture.lines) {
        // Vertical lines are filled as rectangles one unit wide, both ends included: y from 5 to 9
        // gives a height of 5, and equal ends give a single dot.
        if (line.x0 == line.x1) {
            painter.fillRect(QRect(line.x0, std::min(line.y0, line.y1), 1, std::abs(line.y1 - line.y0) + 1), ToQColor(line.color));
            continue;
        }
        // The added halves put the line through the middle of the pixels rather than along the
        // edge between them.
        painter.setPen(QPen(ToQColor(line.color), 1.0, Qt::SolidLine, Qt::SquareCap));
        painter.drawLine(QPointF(line.x0 + 0.5, line.y0 + 0.5), QPointF(line.x1 + 0.5, line.y1 + 0.5));
    }
    QFont font("DejaVu Sans");
    // A size in pixels, not points, so that the letters keep their proportion to the picture
    // whatever the device's resolution.
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    QFontMetricsF const metrics(font);
    // drawText wants the left end of the baseline, so each anchor is turned into that point. With
    // an ascent of 11 and a descent of 3, a middle anchor moves the baseline down by (11 - 3) / 2
    // = 4, and the text then reaches 7 above and 7 below the anchor.
    for (auto const& text : picture.texts) {
        QString const label = QString::fromStdString(text.text);
        double const width = metrics.horizontalAdvance(label);
        double x = text.x;
        double y = text.y;
        switch (text.anchor) {
        case TrendText::Anchor::TopCentre:
            x -= width / 2;
            y += metrics.ascent();
            break;
        case TrendText::Anchor::MiddleRight:
            x -= width;
            y += (metrics.ascent() - metrics.descent()) / 2;
            break;
        case TrendText::Anchor::MiddleLeft:
            y += (metrics.ascent() - metrics.descent()) / 2;
            break;
        // The point is taken as the start of the baseline, so letters with a tail reach below it.
        case TrendText::Anchor::BottomLeft:
            break;
        }
        painter.drawText(QPointF(x, y), label);
    }
}

int RunTrend(Options const& options, int argc, char** argv)
{
    // Used without a check, so an output name must be set by the time this command runs.
    std::string const& target = *options.output;
    std::string const extension = std::filesystem::path(target).extension().string();
    // Compared exactly, so .PNG in capitals is refused. This comes before the files are read, so
    // that a wrong name costs no waiting.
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
        inputs = Collect(options, options.quiet);
        TrendTracer tracer(settings, inputs.files, bad);
        {
            TerminalProgress progress("trend", options.quiet);
            TraceFiles(inputs.files, tracer, bad, inputs.errors, progress.Callback());
        }
        once = tracer.Finish();
    }
    TrendPicture const& picture = *once;

    bool failed = false;
    // SVG is written as text, so this branch needs no Qt application and no fonts.
    if (extension == ".svg") {
        int const fd = OpenOutput(options);
        if (fd < 0)
            return kFailed;
        Output out(fd);
        out.Append(TrendToSvg(picture));
        failed = !out.Flush() || ::close(fd) != 0;
    } else {
        // Fonts and painting without a screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The platform is chosen when this object is made, so the variable has to be set before;
        // one already set by the user is kept. The object must exist before PaintTrend uses fonts.
        QGuiApplication application(argc, argv);
        QString const name = QString::fromStdString(target);
        if (extension == ".png") {
            QImage image(picture.width, picture.height, QImage::Format_RGB32);
            {
                // The scope ends the painter before the image is saved, so that the drawing is
                // complete by then.
                QPainter painter(&image);
                PaintTrend(painter, picture);
            }
            failed = !image.save(name, "PNG");
        } else {
            QPdfWriter writer(name);
            // At 96 dots to the inch, one unit of the picture is one dot on the page. The page
            // size is in points, 72 to the inch: a width of 960 gives 960 * 72 / 96 = 720 points.
            // Without margins the drawing starts at the page's corner.
            writer.setResolution(96);
            writer.setPageSize(QPageSize(QSizeF(picture.width * 72.0 / 96.0, picture.height * 72.0 / 96.0), QPageSize::Point));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter;
            // The writer opens its file when painting begins, so a name that cannot be written
            // shows up here as a failed begin.
            if (painter.begin(&writer)) {
                PaintTrend(painter, picture);
                failed = !painter.end();
            } else {
                failed = true;
            }
        }
        if (failed)
            std::fprintf(stderr, "ostrel-vibtool: cannot write the picture %s\n", target.c_str());
        // Keeps a half-written picture from staying behind.
        if (failed)
            std::filesystem::remove(target);
    }
    std::fputs(bad.Take().c_str(), stderr);
    TellErrors(inputs.errors);
    if (failed)
        return kFailed;
    if (!inputs.errors.empty())
        return kFailed;
    return bad.Count() > 0 ? kProblems : kAllWell;
}

// Set in the signal handler and read by the loop in RunWatch. A handler may touch little more than
// a lock-free atomic, so the real work of stopping is left to the loop's end.
std::atomic<bool> g_stop { false };

void OnStopSignal(int)
{
    g_stop = true;
}

// Tells events on the desktop, in the event log and through the hook.
class EventTeller final : public AlarmWatcher::Handler {
public:
    // Both are borrowed: the options must outlive this object, and RunWatch opens and closes the
    // descriptor.
    EventTeller(Options const& options, int eventsFd)
        : m_options(options)
        , m_eventsFd(eventsFd)
    {
    }

    void Started(AlarmEvent const& event) override
    {
        // An event that is not to be told passes silently here, but Ended still writes it to the
        // event log.
        if (!event.told)
            return;
        char level[32];
        std::snprintf(level, sizeof level, "%g", event.level);
        // The name is compared with the one RunWatch gives its upper level; any other name is
        // shown as a warning and sent with normal urgency.
        std::string const title = std::string("Ostrel Vibrations: ") + (event.name == "alarm" ? "alarm" : "warning");
        std::string const body = "Y above " + std::string(level) + " since " + FormatTime(static_cast<std::int32_t>(Time(event.start)))
            + ", highest " + std::to_string(event.peak);
        Notify(title, body, event.name == "alarm");
        Hook("start", event);
    }

    void Ended(AlarmEvent const& event) override
    {
        // The text and its line break go out together, so that one write normally adds a whole
        // line to the log.
        std::string const line = EventLine(event) + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t const written = ::write(m_eventsFd, line.data() + done, line.size() - done);
            // A signal, such as those that stop the watching, can interrupt the write before it
            // has begun; it is then tried again. A write that took just a part goes on from done.
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                std::fprintf(stderr, "ostrel-vibtool: cannot write the event log: %s\n", std::strerror(errno));
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        // Comes after the log, so that a hook that looks there normally finds its event.
        if (event.told)
            Hook("end", event);
    }

private:
    static std::int64_t Time(Moment moment)
    {
        // In C++ the remainder keeps the sign, so a moment before day 0 would give a negative
        // time. With 86400 seconds to the day, -1 becomes -1 + 86400 = 86399, the day's last
        // second.
        return ((moment % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
    }

    void Hook(const char* what, AlarmEvent const& event)
    {
        if (!m_options.exec)
            return;
        // The times are cut out of this line below: characters 0 to 18 are the start and 20 to 38
        // the end. A change to what EventLine gives must keep that layout, and a line shorter than
        // 20 characters would make substr throw.
        std::string const line = EventLine(event);
        char level[32];
        std::snprintf(level, sizeof level, "%g", event.level);
        std::vector<std::string> const environment { std::string("OSTREL_EVENT=") + what, "OSTREL_LEVEL_NAME=" + event.name,
            std::string("OSTREL_LEVEL=") + level, "OSTREL_START=" + line.substr(0, 19), "OSTREL_END=" + line.substr(20, 19),
            "OSTREL_PEAK=" + std::to_string(event.peak) };
        if (!RunHook(*m_options.exec, environment))
            std::fprintf(stderr, "ostrel-vibtool: cannot run the hook: %s\n", std::strerror(errno));
    }

    // A desktop notification over the session bus, or notify-send; with
    // neither, the event log alone tells.
    void Notify(std::string const& title, std::string const& body, bool urgent)
    {
        if (!m_options.notify)
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage message = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                "org.freedesktop.Notifications", "Notify");
            QVariantMap hints;
            // The urgency hint has to travel as a byte, hence uchar: 1 is normal and 2 is
            // critical.
            hints.insert("urgency", QVariant::fromValue<uchar>(urgent ? 2 : 1));
            // The types matter as much as the order, since they make up the call's D-Bus
            // signature: 0u says that no earlier notification is replaced, and -1 leaves the time
            // on screen to the desktop.
            message << QString("ostrel-vibtool") << 0u << QString() << QString::fromStdString(title) << QString::fromStdString(body)
                    << QStringList() << hints << -1;
            // Watching stands still during this call, so it waits 2000 ms at most. An error, or no
            // answer in that time, leads on to notify-send.
            QDBusMessage const reply = bus.call(message, QDBus::Block, 2000);
            if (reply.type() != QDBusMessage::ErrorMessage)
                return;
        }
        std::string program = "notify-send";
        std::string urgency = urgent ? "--urgency=critical" : "--urgency=normal";
        // The argument list wants writable characters, so title and body are copied. They are
        // passed as arguments of their own, without a shell, so quotes and spaces in them change
        // nothing.
        std::string t = title;
        std::string b = body;
        char* argv[] = { program.data(), urgency.data(), t.data(), b.data(), nullptr };
        pid_t pid = 0;
        // Said once in a run, not for each event.
        if (::posix_spawnp(&pid, "notify-send", nullptr, nullptr, argv, environ) != 0 && !m_toldNoDesktop) {
            m_toldNoDesktop = true;
            std::fprintf(stderr, "ostrel-vibtool: no desktop to notify (no session bus, no notify-send); events go to the event log\n");
        }
    }

    Options const& m_options;
    int m_eventsFd { STDOUT_FILENO };
    bool m_toldNoDesktop { false };
};

int RunWatch(Options const& options, int argc, char** argv)
{
    // Qt's D-Bus calls need an application object. Its event loop is not run: the loop below polls
    // by itself, and Notify waits for its replies.
    QCoreApplication application(argc, argv);
    // Just the first input is followed; further ones are not looked at.
    std::string const path = options.inputs.empty() ? ostrel::files::JournalName(1) : options.inputs[0];
    int eventsFd = STDOUT_FILENO;
    if (options.events) {
        // Appends, so the events of earlier runs stay in the log.
        eventsFd = ::open(options.events->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (eventsFd < 0) {
            std::fprintf(stderr, "ostrel-vibtool: cannot open the event log %s: %s\n", options.events->c_str(), std::strerror(errno));
            return kFailed;
        }
    }

    // The flags stay 0, without SA_RESTART, so a signal cuts the sleep in the loop short and
    // stopping need not wait out the poll time.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    std::vector<AlarmLevel> levels;
    if (options.warning)
        levels.push_back({ "warning", *options.warning });
    if (options.alarm)
        levels.push_back({ "alarm", *options.alarm });
    // Made before the watcher, which reports to it, and so destroyed after it.
    EventTeller teller(options, eventsFd);
    AlarmWatcher watcher(levels, options.forSeconds, options.holdOffSeconds, teller);
    // A reading brings just its time of day; this computer's clock supplies the date.
    LiveDates dates([] { return LocalMoment(std::time(nullptr)); });
    FileFollower follower(path);
    BadLineReport bad;
    InputFile source;
    source.path = path;
    std::uint64_t lineNumber = 0;
    // Set at the start, so a file that gives no reading at all also reaches the pause below. The
    // steady clock does not jump when the system time is changed.
    auto lastReading = std::chrono::steady_clock::now();
    bool waitingTold = false;

    if (!options.quiet)
        std::fprintf(stderr, "ostrel-vibtool: watching %s\n", path.c_str());
    while (!g_stop) {
        bool gotReading = false;
        bool const exists = follower.Poll([&](std::string_view text) {
            ++lineNumber;
            auto const reading = ParseLogLine(text);
            // A line that is no reading is reported with its number and leaves gotReading alone,
            // so a log that brings nothing but broken lines still ends the open events after the
            // pause.
            if (!reading) {
                Line line;
                line.text = text;
                line.number = lineNumber;
                bad.Add(source, line);
                return;
            }
            watcher.Add(dates.MomentOf(reading->timeOfDay), reading->y);
            gotReading = true;
        });
        std::fputs(bad.Take().c_str(), stderr);
        if (!exists && !waitingTold && !options.quiet) {
            std::fprintf(stderr, "ostrel-vibtool: waiting for %s to appear\n", path.c_str());
            waitingTold = true;
        }
        auto const now = std::chrono::steady_clock::now();
        // While the pause lasts, EndAll is called on each round and not just once, so it must do
        // nothing when no event is open.
        if (gotReading)
            lastReading = now;
        else if (now - lastReading > std::chrono::seconds(AlarmWatcher::kLongestPause))
            // The readings stopped: whatever was above a level has ended.
            watcher.EndAll();
        ReapHooks();
        ::usleep(static_cast<useconds_t>(options.pollMilliseconds) * 1000);
    }
    // What arrived last, then the events still open.
    follower.Poll([&](std::string_view text) {
        if (auto const reading = ParseLogLine(text))
            watcher.Add(dates.MomentOf(reading->timeOfDay), reading->y);
    });
    // Ends the open events through the teller, so the log must still be open here. This may start
    // further hooks, which is why waiting for them comes afterwards.
    watcher.EndAll();
    WaitForHooks(5000);
    if (eventsFd != STDOUT_FILENO)
        ::close(eventsFd);
    // Being stopped by a signal is the normal end, so bad lines met on the way do not change the
    // exit code.
    return kAllWell;
}

}

int main(int argc, char** argv)
{
    // Comes first, while there is one thread, because setlocale changes the whole process.
    char const decimalSign = LocaleDecimalSign();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = ParseOptions(arguments);
    // The parser gives either a message for the user or the options, never both.
    if (auto const* message = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "ostrel-vibtool: %s\n\n%s", message->c_str(), kUsage);
        return kFailed;
    }
    // Lives until the command returns, which EventTeller needs, as it keeps a reference.
    Options const options = std::get<Options>(parsed);
    switch (options.command) {
    case Command::Help:
        std::fputs(kUsage, stdout);
        return kAllWell;
    case Command::Export:
        return RunExport(options, decimalSign);
    case Command::Summary:
        return RunSummary(options, decimalSign);
    case Command::Check:
        return RunCheck(options);
    case Command::Trend:
        return RunTrend(options, argc, argv);
    case Command::Watch:
        return RunWatch(options, argc, argv);
    }
    // Reached only with a command value that has no case above.
    return kFailed;
}
