#include "core/measurement/DiskWatch.h"

#include "core/base/Posix.h"

#include <cmath>
#include <cstdio>
#include <system_error>

namespace ostrel::measurement {

base::Result<std::uintmax_t> FreeSpaceOf(const std::filesystem::path& folder)
{
    return base::posix::FreeSpace(folder.string());
}

std::string SizeText(std::uintmax_t bytes)
{
    char text[48];
    if (bytes < 1000 * 1000) {
        std::snprintf(text, sizeof text, "%ju kB", (bytes + 999) / 1000);
        return text;
    }
    const bool giga = bytes >= 1000ull * 1000 * 1000;
    const double value = static_cast<double>(bytes) / (giga ? 1e9 : 1e6);
    std::snprintf(text, sizeof text, "%.1f %s", value, giga ? "GB" : "MB");
    std::string result = text;
    for (char& c : result)
        if (c == '.')
            c = ',';
    return result;
}

void DiskWatch::PortOpened(const WatchInstant& now, std::uintmax_t logBytes)
{
    m_open = true;
    m_since = now.steady;
    m_bytesSince = logBytes;
    m_lastBytes = logBytes;
}

void DiskWatch::PortClosed()
{
    m_open = false;
    m_notice.clear();
}

bool DiskWatch::Check(const WatchInstant& now, std::uintmax_t logBytes)
{
    if (!m_open)
        return false;
    if (logBytes < m_lastBytes) {
        // The log was emptied (an hourly save, a clear, a load): growth is
        // measured afresh, at the rate known so far.
        m_since = now.steady;
        m_bytesSince = logBytes;
    } else if (const double seconds = std::chrono::duration<double>(now.steady - m_since).count(); seconds >= 1.0) {
        m_rate = static_cast<double>(logBytes - m_bytesSince) / seconds;
    }
    m_lastBytes = logBytes;
    // The next hourly save runs at the coming minute 0.
    const int secondsToHour = 3600 - (now.wall.minute * 60 + now.wall.second);
    const double projected = static_cast<double>(logBytes) + m_rate * secondsToHour;
    m_needed = 2 * static_cast<std::uintmax_t>(std::llround(projected));

    std::string notice;
    // Free space that cannot be read is no reason to warn: the hourly save
    // tells its own failure, should there be one.
    const base::Result<std::uintmax_t> free = m_probe(m_folder);
    if (free && *free < m_needed) {
        std::error_code ignored;
        std::filesystem::path shown = std::filesystem::absolute(m_folder, ignored).lexically_normal();
        if (!shown.has_filename() && shown.has_relative_path())
            shown = shown.parent_path(); // "/data/vib/" is told as "/data/vib"
        notice = "Der er snart ikke plads på disken: " + (shown.empty() ? m_folder : shown).string() + " har " + SizeText(*free)
            + " fri, og timens automatiske gemning kræver omkring " + SizeText(m_needed);
    }
    if (notice == m_notice)
        return false;
    m_notice = std::move(notice);
    return true;
}

}
