/*
 * Turns the moments of the last byte and the last packet data into one notice text about a port
 * that is open but quiet. Opening, resuming and closing the port set what the spans are measured
 * from and drop the notice. Bytes arriving and Check both lead to Update, which builds the text
 * afresh and tells whether it differs from the one held.
 */
#include "core/measurement/SilenceWatch.h"

#include <cstdio>

namespace ostrel::measurement {

std::string ClockText(const base::TimeOfDayValue& time)
{
    char text[16];
    // The remainders keep each field short enough for the buffer, whatever the values.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour % 100, time.minute % 100, time.second % 100);
    return text;
}

void SilenceWatch::PortOpened()
{
    m_open = true;
    m_openedAt = m_clock.Now();
    m_lastByte.reset();
    m_lastPacketData.reset();
    m_notice.clear();
}

void SilenceWatch::PortResumed()
{
    m_open = true;
    m_openedAt = m_clock.Now();
    m_notice.clear();
}

void SilenceWatch::PortClosed()
{
    m_open = false;
    m_notice.clear();
}

bool SilenceWatch::BytesArrived(ReceivedBytes kind)
{
    const WatchInstant now = m_clock.Now();
    m_lastByte = now;
    if (kind == ReceivedBytes::PacketData)
        m_lastPacketData = now;
    // Only a notice shown can change here: bytes never start one.
    return !m_notice.empty() && Update(now);
}

bool SilenceWatch::Check()
{
    return Update(m_clock.Now());
}

bool SilenceWatch::Update(const WatchInstant& now)
{
    std::string notice;
    if (m_open) {
        // The quiet span starts at the later of the opening and the last
        // byte, so a port just back from an outage gets its full time.
        const auto quietSince = [this](const std::optional<WatchInstant>& last) {
            return last && last->steady > m_openedAt.steady ? last->steady : m_openedAt.steady;
        };
        if (now.steady - quietSince(m_lastByte) >= kSilence) {
            if (m_lastByte)
                notice = "Instrumentet har ikke sendt noget i over 10 sekunder; sidste byte kom kl. " + ClockText(m_lastByte->wall);
            else
                notice = "Instrumentet har ikke sendt noget, siden porten blev åbnet kl. " + ClockText(m_openedAt.wall);
        } else if (now.steady - quietSince(m_lastPacketData) >= kSilence) {
            // m_lastByte is set here: without one, both spans would start at the opening and the
            // first test would have matched.
            notice = "Instrumentet sender kun støj, ingen pakker i over 10 sekunder; sidste byte kom kl. " + ClockText(m_lastByte->wall);
            if (m_lastPacketData)
                notice += ", sidste pakke kl. " + ClockText(m_lastPacketData->wall);
        }
    }
    // The text names fixed moments, not the elapsed span, so an unchanged silence is reported once
    // and not at each check.
    if (notice == m_notice)
        return false;
    m_notice = std::move(notice);
    return true;
}

}
