#pragma once

#include "core/base/Result.h"
#include "core/measurement/WatchClock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::measurement {

// The free space for unprivileged use in a folder, or why it cannot be read.
using FreeSpaceProbe = std::function<base::Result<std::uintmax_t>(const std::filesystem::path& folder)>;
base::Result<std::uintmax_t> FreeSpaceOf(const std::filesystem::path& folder);

// Warns before the hourly save runs out of disk. At each check it takes the
// log's size so far, extrapolates it to the next full hour at the rate the
// log has grown since the port opened, and asks for twice that in the hourly
// files' folder: once for the hourly file, once for the journal that holds
// the same lines until then.
class DiskWatch {
public:
    static constexpr std::chrono::minutes kInterval { 1 };

    explicit DiskWatch(std::filesystem::path folder, FreeSpaceProbe probe = FreeSpaceOf)
        : m_folder(std::move(folder))
        , m_probe(std::move(probe))
    {
    }

    // The port opened (or came back) with a log of this size: the growth is
    // measured from here.
    void PortOpened(const WatchInstant& now, std::uintmax_t logBytes);
    void PortClosed();

    // Compares the free space with what the hour needs. Says whether the
    // notice changed.
    bool Check(const WatchInstant& now, std::uintmax_t logBytes);

    // What the hour is expected to need, from the last check.
    std::uintmax_t Needed() const { return m_needed; }
    // What the status line says; empty while there is room.
    const std::string& Notice() const { return m_notice; }

private:
    std::filesystem::path m_folder;
    FreeSpaceProbe m_probe;
    bool m_open { false };
    // Where the growth is measured from: reset when the log is emptied.
    std::chrono::steady_clock::time_point m_since {};
    std::uintmax_t m_bytesSince { 0 };
    // The log's size at the last check: a smaller one means it was emptied.
    std::uintmax_t m_lastBytes { 0 };
    // Bytes a second, kept across an emptied log: the instrument does not
    // slow down because the log was saved.
    double m_rate { 0.0 };
    std::uintmax_t m_needed { 0 };
    std::string m_notice;
};

// "512 kB", "3,4 MB", "12,0 GB": decimal units, Danish decimal comma.
std::string SizeText(std::uintmax_t bytes);

}
