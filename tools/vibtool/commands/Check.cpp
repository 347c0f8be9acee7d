/*
 * Checks measurement files line by line, prints what is wrong and gives an exit status. CheckWith
 * feeds a reader's lines in order to a CheckState, which compares each reading with the one before
 * and also notes the times that dating needs. CheckFiles does this for many files in parallel, and
 * RunCheck then uses those notes to confirm the files' dating. If a dating fails, the files are
 * collected again and the results already found are moved into the new order. Problems are printed
 * once that order is settled.
 */
#include "vibtool/commands/Check.h"

#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Outcome.h"
#include "vibtool/io/LineReader.h"
#include "vibtool/io/Parallel.h"
#include "vibtool/io/TerminalProgress.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace ostrel::vibtool {

namespace {

// One object serves one file: lines must come in file order, and Finish, which moves the problems
// out, is called once after the last.
class CheckState {
public:
    void Line(vibtool::Line const& line, std::optional<Reading> const& reading)
    {
        // The break is judged before the text, so one line can give a problem for each.
        if (line.end == LineEnd::Lf || line.end == LineEnd::Cr)
            Add(ProblemKind::NotCrLf, line.number,
                std::string("line ends with ") + (line.end == LineEnd::Lf ? "LF" : "CR") + " alone, not CR LF");
        if (line.end == LineEnd::None)
            Add(ProblemKind::NoFinalBreak, line.number, "the file ends without CR LF after its last line");

        if (!reading) {
            Add(ProblemKind::NotAReading, line.number,
                std::string("not a reading: '") + Printable(line.text) + (line.cut ? "...' (a line of more than 4096 bytes)" : "'"));
            // m_previous stays as it is, so numbers are compared across a bad line: 4, a bad line,
            // then 6 tells of 1 missing.
            return;
        }
        if (m_scan.readings == 0)
            m_scan.firstTime = reading->timeOfDay;
        else if (IsNewDay(m_scan.lastTime, reading->timeOfDay))
            ++m_scan.newDays;
        m_scan.lastTime = reading->timeOfDay;
        ++m_scan.readings;
        if (m_previous) {
            std::int64_t const before = m_previous->number;
            std::int64_t const now = reading->number;
            // From 4 to 7 tells 2 missing, 7 to 7 a repeat, and 7 to 5 "5 after 7"; 4 to 5 is in
            // order.
            if (now > before + 1)
                Add(ProblemKind::NumberGap, line.number,
                    "running number jumps from " + std::to_string(before) + " to " + std::to_string(now) + " ("
                        + std::to_string(now - before - 1) + " missing)");
            else if (now <= before)
                Add(ProblemKind::NumberRepeat, line.number,
                    "running number " + std::to_string(now) + (now == before ? " repeated" : " after " + std::to_string(before)));
            if (GoesBack(m_previous->timeOfDay, reading->timeOfDay))
                Add(ProblemKind::TimeBack, line.number,
                    "time of day goes back from " + FormatTime(m_previous->timeOfDay) + " to " + FormatTime(reading->timeOfDay));
        }
        // The new number is the base even after a jump, so one jump is told once and not again on
        // each following line.
        m_previous = reading;
    }

    std::vector<Problem> Finish()
    {
        for (auto const& [kind, count] : m_counts) {
            if (count > Checker::kToldPerKind)
                m_problems.push_back({ kind, 0, std::to_string(count - Checker::kToldPerKind) + " more like " + m_firstOf[kind] });
        }
        return std::move(m_problems);
    }

    FileScan const& Scan() const { return m_scan; }

private:
    void Add(ProblemKind kind, std::uint64_t line, std::string message)
    {
        std::uint64_t const count = ++m_counts[kind];
        if (count == 1)
            m_firstOf[kind] = "line " + std::to_string(line);
        if (count <= Checker::kToldPerKind)
            m_problems.push_back({ kind, line, std::move(message) });
    }

    std::optional<Reading> m_previous;
    // The readings' times, as dating a file needs them.
    FileScan m_scan;
    std::vector<Problem> m_problems;
    std::map<ProblemKind, std::uint64_t> m_counts;
    std::map<ProblemKind, std::string> m_firstOf;
};

std::vector<Problem> CheckWith(LineReader& reader, FileScan* scan = nullptr)
{
    CheckState state;
    vibtool::Line line;
    Reading reading;
    LineReader::Got got = LineReader::Got::Nothing;
    while ((got = reader.NextParsed(line, reading)) != LineReader::Got::Nothing)
        state.Line(line, got == LineReader::Got::Reading ? std::optional<Reading>(reading) : std::nullopt);
    auto problems = state.Finish();
    if (scan)
        *scan = state.Scan();
    // Asked after the loop, so what was found before the error is kept; added after Finish, it
    // comes last and the limit does not touch it.
    if (reader.Error())
        problems.push_back({ ProblemKind::Unreadable, 0, "cannot be read: " + *reader.Error() });
    return problems;
}

}

std::vector<Problem> Checker::CheckFile(const std::string& path, FileScan* scan)
{
    LineReader reader(path);
    return CheckWith(reader, scan);
}

std::vector<std::vector<Problem>> Checker::CheckFiles(std::vector<InputFile> const& files, std::vector<FileScan>* scans)
{
    std::vector<std::vector<Problem>> problems(files.size());
    if (scans)
        scans->assign(files.size(), FileScan());
    // Both result vectors have their full size before the work starts and each task writes only
    // its own index, so no lock is needed and the files' order is kept.
    ForEachInParallel(files.size(), [&](std::size_t i) { problems[i] = CheckFile(files[i].path, scans ? &(*scans)[i] : nullptr); });
    return problems;
}

std::vector<Problem> Checker::CheckBytes(std::string_view bytes)
{
    LineReader reader(bytes, LineReader::InMemory {});
    return CheckWith(reader);
}

std::string FormatProblem(std::string_view path, Problem const& problem)
{
    std::string out(path);
    out += ':';
    if (problem.line > 0) {
        out += std::to_string(problem.line);
        out += ':';
    }
    out += ' ';
    out += problem.message;
    return out;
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
    auto found = checker.CheckFiles(inputs.files, &scans);
    progress.Done();
    bool holds = true;
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        // A file whose reading broke off gives an incomplete scan, so its dating is not judged.
        bool const read = std::none_of(found[i].begin(), found[i].end(), [](Problem const& p) { return p.kind == ProblemKind::Unreadable; });
        holds = holds && (!read || DatingHolds(inputs.files[i], scans[i]));
    }
    if (!holds) {
        // The results are moved out by path before the file list is replaced, since a file's index
        // in the new list may differ.
        std::vector<std::pair<std::string, std::vector<Problem>>> byPath;
        for (std::size_t i = 0; i < inputs.files.size(); ++i)
            byPath.emplace_back(inputs.files[i].path, std::move(found[i]));
        Inputs const ordered = Collect(options, true);
        inputs.files = ordered.files;
        found.clear();
        for (auto const& file : inputs.files) {
            auto const same = std::find_if(byPath.begin(), byPath.end(), [&](auto const& entry) { return entry.first == file.path; });
            if (same != byPath.end()) {
                found.push_back(std::move(same->second));
                // Each result is used up, so a path listed twice gets one result for each place.
                byPath.erase(same);
            } else {
                // A file that the first collecting did not have is checked now.
                found.push_back(checker.CheckFile(file.path));
            }
        }
    }
    TellErrors(inputs.errors);
    bool problems = false;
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
    // Unreadable input outranks problems: a run with both ends with kFailed.
    return unreadable ? kFailed : problems ? kProblems : kAllWell;
}

}
