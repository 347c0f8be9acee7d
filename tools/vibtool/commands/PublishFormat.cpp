/*
 * Turns a reading's local moment and its order within the second into nanoseconds since the epoch,
 * and writes stamped readings as line protocol or JSON. Stamper::Stamp joins UtcSeconds, which
 * asks the system's time zone, with SlotNanos; its state must be carried from reading to reading
 * in stream order. PayloadWriter appends to the caller's string and keeps no state between calls,
 * so the text itself tells it whether a separator is due.
 */
#include "vibtool/commands/PublishFormat.h"

#include <charconv>
#include <ctime>

namespace ostrel::vibtool {

std::int64_t SlotNanos(std::int64_t slot)
{
    std::int64_t const lastSlot = kSlotsPerSecond - 1;
    if (slot <= lastSlot)
        return slot * kSlotNanos;
    // Slot 1279 lies at 999,218,750 ns and slot 1280 at 999,218,751; from slot 782,528 on the
    // result stays at 999,999,999, so it does not run into the next second.
    std::int64_t const nanos = lastSlot * kSlotNanos + (slot - lastSlot);
    return nanos < kNanosPerSecond ? nanos : kNanosPerSecond - 1;
}

std::int64_t UtcSeconds(Moment moment)
{
    // Division rounds toward zero, so a moment before day 0 needs the day lowered: -1 gives day -1
    // and time 86,399.
    std::int64_t day = moment / kSecondsPerDay;
    if (day * kSecondsPerDay > moment)
        --day;
    std::int64_t const time = moment - day * kSecondsPerDay;
    CivilDate const date = CivilFromDays(day);
    std::tm local {};
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day;
    local.tm_hour = static_cast<int>(time / 3600);
    local.tm_min = static_cast<int>(time / 60 % 60);
    local.tm_sec = static_cast<int>(time % 60);
    // Standard time first: in a repeated hour, the earlier of the two.
    local.tm_isdst = -1;
    std::tm probe = local;
    std::time_t const guess = std::mktime(&probe);
    std::tm summer = local;
    summer.tm_isdst = 1;
    std::time_t const asSummer = std::mktime(&summer);
    // mktime shifts the hour and clears tm_isdst when summer time is not in force, so unchanged
    // fields show that the summer reading exists. Where clocks go back an hour and 02:30 comes
    // twice, it lies 3,600 seconds before the standard one and wins.
    if (asSummer != -1 && summer.tm_isdst == 1 && summer.tm_hour == local.tm_hour && summer.tm_min == local.tm_min && asSummer < guess)
        return asSummer;
    return guess;
}

std::int64_t Stamper::Stamp(Moment moment)
{
    if (m_state.started && moment == m_state.moment)
        ++m_state.slot;
    else
        m_state = { true, moment, 0 };
    // Readings of one second share a conversion. It depends on the moment alone, so Reset can
    // leave it in place.
    if (!m_cached || m_cachedMoment != moment) {
        m_cachedMoment = moment;
        m_cachedUtc = UtcSeconds(moment);
        m_cached = true;
    }
    return m_cachedUtc * kNanosPerSecond + SlotNanos(m_state.slot);
}

std::string Rfc3339(std::int64_t nanos)
{
    std::int64_t seconds = nanos / kNanosPerSecond;
    std::int64_t fraction = nanos % kNanosPerSecond;
    // The fraction is printed without a sign: -1 ns becomes second -1 and fraction 999,999,999.
    if (fraction < 0) {
        fraction += kNanosPerSecond;
        --seconds;
    }
    std::int64_t day = seconds / kSecondsPerDay;
    if (day * kSecondsPerDay > seconds)
        --day;
    auto const time = static_cast<std::int32_t>(seconds - day * kSecondsPerDay);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
    return FormatDate(day) + "T" + FormatTime(time) + "." + digits + "Z";
}

std::string EscapeTag(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char const c : text) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string EscapeJson(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char const c : text) {
        // Where char is signed, a UTF-8 byte from 0x80 up would compare as below 0x20; as unsigned
        // it passes through unchanged.
        auto const u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (u < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", u);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

PayloadWriter::PayloadWriter(PayloadFormat format, std::string_view site, std::string_view instrument)
    : m_format(format)
{
    m_linePrefix = std::string(kMeasurement) + ",site=" + EscapeTag(site) + ",instrument=" + EscapeTag(instrument) + " x=";
}

void PayloadWriter::Begin(std::string& payload) const
{
    if (m_format == PayloadFormat::Json)
        payload += '[';
}

namespace {

template<typename T>
void AppendNumber(std::string& to, T value)
{
    char digits[24];
    // The longest 64-bit integer takes 20 characters, so the buffer suffices and the error code
    // needs no look.
    auto const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    to.append(digits, end);
}

}

void PayloadWriter::Add(std::string& payload, std::int64_t nanos, std::int32_t x, std::int32_t y, std::int64_t number) const
{
    if (m_format == PayloadFormat::Line) {
        if (!payload.empty())
            payload += '\n';
        payload += m_linePrefix;
        AppendNumber(payload, x);
        // The i marks an integer field in line protocol; a bare number would be a float.
        payload += "i,y=";
        AppendNumber(payload, y);
        payload += "i,number=";
        AppendNumber(payload, number);
        payload += "i ";
        AppendNumber(payload, nanos);
        return;
    }
    // Needs the bracket Begin wrote: back() on an empty string is undefined.
    if (payload.back() != '[')
        payload += ',';
    payload += "{\"time\":\"";
    payload += Rfc3339(nanos);
    payload += "\",\"ns\":";
    AppendNumber(payload, nanos);
    payload += ",\"x\":";
    AppendNumber(payload, x);
    payload += ",\"y\":";
    AppendNumber(payload, y);
    payload += ",\"number\":";
    AppendNumber(payload, number);
    payload += '}';
}

void PayloadWriter::End(std::string& payload) const
{
    if (m_format == PayloadFormat::Json)
        payload += ']';
}

}
