/*
 * Turns the paths given into a list of measurement files with their dates. GroupInputs makes one
 * group of each folder and one of each single file, DateFiles scans the files in parallel, and
 * CollectInputs joins the results to the files and sorts within folders only. The groups keep the
 * order of the paths. What cannot be read is added to the errors and the rest goes on.
 */
#include "vibtool/dating/Inputs.h"

#include "vibtool/dating/Walk.h"

#include <algorithm>
#include <filesystem>

namespace ostrel::vibtool {

namespace {

bool IsMeasurementFileName(std::filesystem::path const& path)
{
    // The comparison is exact, so ".VIB" does not count. Files named directly are taken whatever
    // their extension.
    return path.extension() == ".vib";
}

// The files named, as given, and each folder's files, by name, as one group
// to be put in order.
struct Groups {
    std::vector<std::vector<InputFile>> files;
    // Runs alongside files, one entry per group: true for a folder, whose files may be sorted by
    // date.
    std::vector<bool> ordered;
    std::uint64_t total { 0 };
};

// A folder's measurement files, by name.
std::optional<std::vector<InputFile>> ListFolder(std::string const& path, Groups& groups, Inputs& inputs)
{
    std::error_code error;
    std::vector<InputFile> group;
    // Lists the folder itself, not the folders inside it.
    std::filesystem::directory_iterator entries(path, error);
    if (error) {
        inputs.errors.push_back({ path, error.message() });
        return std::nullopt;
    }
    for (auto const& entry : entries) {
        std::error_code entryError;
        if (IsMeasurementFileName(entry.path()) && entry.is_regular_file(entryError)) {
            InputFile file;
            file.path = entry.path().string();
            file.size = entry.file_size(entryError);
            groups.total += file.size;
            group.push_back(std::move(file));
        }
    }
    // A stable order to start from: by name.
    std::sort(group.begin(), group.end(), [](auto const& a, auto const& b) { return a.path < b.path; });
    return group;
}

Groups GroupInputs(std::vector<std::string> const& paths, Inputs& inputs)
{
    Groups groups;
    for (auto const& path : paths) {
        std::error_code error;
        auto const status = std::filesystem::status(path, error);
        if (error) {
            inputs.errors.push_back({ path, error.message() });
            continue;
        }
        if (std::filesystem::is_directory(status)) {
            auto group = ListFolder(path, groups, inputs);
            // ListFolder has already noted the error; no group is added, so files and ordered stay
            // the same length.
            if (!group)
                continue;
            groups.files.push_back(std::move(*group));
            groups.ordered.push_back(true);
        } else {
            InputFile file;
            file.path = path;
            // Only a regular file is asked for its size; a pipe, for example, counts as 0 bytes in
            // the total.
            file.size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, error) : 0;
            groups.total += file.size;
            // A group of its own keeps the file at its place among the paths.
            groups.files.push_back({ std::move(file) });
            groups.ordered.push_back(false);
        }
    }
    return groups;
}

// What dating each file gave: its scan, or why it could not be read.
struct Scanned {
    std::optional<FileScan> scan;
    std::string error;
    Dated dated { Dated::Certainly };
};

// Dates the files side by side.
std::vector<Scanned> DateFiles(std::vector<InputFile*> const& files, std::optional<std::int64_t> firstDay, Progress const& progress,
    std::uint64_t total, Dating dating)
{
    // Made at full length beforehand, so each parallel task writes only its own element and no
    // lock is needed.
    std::vector<Scanned> scanned(files.size());
    SharedProgress shared(progress, total);
    ForEachInParallel(files.size(), [&](std::size_t i) {
        Scanned& result = scanned[i];
        if (dating == Dating::FromEnds) {
            FileScan scan;
            switch (ReadFileEnds(files[i]->path, scan, result.error)) {
            case EndsFound::Readings:
                result.scan = scan;
                // With the date given, the midnights do not matter.
                result.dated = firstDay ? Dated::Certainly : Dated::FromEnds;
                return;
            // The scan stays empty and the error is set, which CollectInputs takes as a failure; a
            // full pass is not tried.
            case EndsFound::Unreadable:
                return;
            // A reading may still lie further inside the file, so the full pass below looks for
            // it, and its result counts as certain.
            case EndsFound::NoReading:
                break;
            }
        }
        result.scan = ScanFile(files[i]->path, result.error, shared.ForFile());
    });
    shared.Done();
    return scanned;
}

}

Inputs CollectInputs(std::vector<std::string> const& paths, std::optional<std::int64_t> firstDay, Progress const& progress, Dating dating)
{
    Inputs inputs;
    Groups groups = GroupInputs(paths, inputs);
    // These point into the groups, whose vectors must not grow or be sorted until DateFiles is
    // done.
    std::vector<InputFile*> toScan;
    if (dating != Dating::Later)
        for (auto& group : groups.files)
            for (auto& file : group)
                toScan.push_back(&file);
    // With Dating::Later the list is empty and nothing is scanned.
    std::vector<Scanned> const scanned = DateFiles(toScan, firstDay, progress, groups.total, dating);

    std::size_t next = 0;
    for (std::size_t g = 0; g < groups.files.size(); ++g) {
        std::vector<InputFile> dated;
        for (auto& file : groups.files[g]) {
            if (dating == Dating::Later) {
                // Passed on without a scan or a day, so a folder's files stay in order of name.
                inputs.files.push_back(std::move(file));
                continue;
            }
            // The groups are walked in the order that filled toScan, so next finds each file's own
            // result. It moves on before the check below, so a file that failed does not shift the
            // results of those after it.
            Scanned const& result = scanned[next++];
            if (!result.scan) {
                inputs.errors.push_back({ file.path, result.error });
                continue;
            }
            file.scan = *result.scan;
            file.dated = result.dated;
            // The scan must be in place first, as the day is counted back from it. A given
            // firstDay becomes the day of every file.
            file.firstDay = FirstDayOf(file, file.scan, firstDay);
            dated.push_back(std::move(file));
        }
        if (groups.ordered[g]) {
            // The sort is stable, so files that begin at the same moment stay in order of name.
            std::stable_sort(dated.begin(), dated.end(), [](InputFile const& a, InputFile const& b) {
                // Files without readings go last.
                if ((a.scan.readings == 0) != (b.scan.readings == 0))
                    return a.scan.readings != 0;
                // A file beginning at 23:00 goes before one beginning at 01:00 the next day,
                // because the day counts before the time.
                return a.FirstMoment() < b.FirstMoment();
            });
        }
        for (auto& file : dated)
            inputs.files.push_back(std::move(file));
    }
    return inputs;
}

}
