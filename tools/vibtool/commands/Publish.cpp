/*
 * Publishes readings to an MQTT broker in batches and remembers in a cursor file how far the
 * broker has acknowledged them. RunPublish builds the settings, a source and a link, then calls
 * Step until the source is finished, a failure shows or a signal comes; Drain and Close follow in
 * that order. Step connects, fills batches, takes the link's events and saves the cursor, all on
 * one thread with the time passed in. The acknowledged position is the anchor: after a lost
 * connection or refused readings, source and stamper go back to it and the rest is sent again, so
 * a reading can arrive more than once.
 */
#include "vibtool/commands/Publish.h"

#include "core/base/Posix.h"
#include "core/files/FileNames.h"
#include "vibtool/commands/Outcome.h"
#include "vibtool/commands/PublishConfig.h"
#include "vibtool/dating/Inputs.h"
#include "vibtool/io/MosquittoLink.h"
#include "vibtool/io/ReadFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace ostrel::vibtool {

namespace {

// The bytes of a usual log line with its CR LF, for the backlog's estimate.
constexpr std::uint64_t kTypicalLineBytes = 28;
// BackOff doubles from here: 500, 1000, 2000 ms and so on, up to the longest wait in the settings.
constexpr int kFirstBackOffMs = 500;
// A connection the broker has not answered by then is given up.
constexpr int kConnectTimeoutMs = 15000;

std::string FormatName(PayloadFormat format)
{
    return format == PayloadFormat::Json ? "json" : "line";
}

// Two digits at least, so that 135 is told as 0x87, the form in which MQTT reason codes are
// usually written.
std::string Hex(int code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code));
    return text;
}

}

// The JSON is put together by hand, so free text has to go through EscapeJson before it is joined
// in. The timestamp rule divides a second into 1280 steps of 781250 ns; k = 2 means 1562500 ns
// after the second. It must agree with the stamps the readings get, since a subscriber may rely on
// it.
std::string MetaPayload(PublishSettings const& settings)
{
    std::string const site = EscapeJson(settings.site);
    std::string const instrument = EscapeJson(settings.instrument);
    return "{\"instrument\":\"" + instrument + "\",\"site\":\"" + site
        + "\",\"units\":{\"x\":\"instrument units\",\"y\":\"instrument units\",\"number\":\"count\"},\"format\":\""
        + FormatName(settings.format) + "\",\"topic\":\"" + EscapeJson(settings.Topic("readings")) + "\",\"schema\":{\"measurement\":\""
        + std::string(kMeasurement)
        + "\",\"tags\":{\"site\":\"" + site + "\",\"instrument\":\"" + instrument
        + "\"},\"fields\":{\"x\":\"integer\",\"y\":\"integer\",\"number\":\"integer\"},\"timestamp\":\"ns\",\"timestamp_precision\":\"ns\","
          "\"timestamp_rule\":\"second of the reading (UTC) + k * 781250 ns for the k-th reading of that second\"}}";
}

Publisher::Publisher(PublishSettings settings, ReadingSource& source, BrokerLink& link, std::string cursorPath,
    std::function<void(std::string const&)> tell)
    : m_settings(std::move(settings))
    , m_source(source)
    , m_link(link)
    , m_cursorPath(std::move(cursorPath))
    , m_tell(std::move(tell))
    , m_writer(m_settings.format, m_settings.site, m_settings.instrument)
{
}

std::string Publisher::Where() const
{
    return "broker " + m_settings.broker;
}

// Must run before the first Step: it sets the acknowledged position, the stamper and the batch end
// to the same place. A damaged cursor is told and publishing starts over, while a missing one
// starts over silently.
void Publisher::Start(std::int64_t nowMs)
{
    RemoveAbandonedCursorFiles(m_cursorPath);
    LoadedCursor const loaded = LoadCursor(m_cursorPath);
    if (loaded.found == LoadedCursor::Found::Damaged) {
        m_tell(loaded.problem + "; publishing from the start");
        m_source.SeekStart();
        m_acked = m_source.Here();
    } else if (loaded.found == LoadedCursor::Found::Position) {
        if (auto const note = m_source.Seek(loaded.position))
            m_tell(*note);
        // The source is asked where it really landed, since Seek may not reach the saved position.
        // The saved slot is taken over only if the moment is still the same; in another second it
        // would shift the stamps.
        m_acked = m_source.Here();
        if (m_acked.stamp.started && loaded.position.stamp.started && m_acked.stamp.moment == loaded.position.stamp.moment)
            m_acked.stamp.slot = loaded.position.stamp.slot;
    } else {
        m_source.SeekStart();
        m_acked = m_source.Here();
    }
    m_stamper.Reset(m_acked.stamp);
    m_batchEnd = m_acked;
    m_cursorSavedMs = nowMs;
    // Waiting with a due time of now makes the first Step connect at once.
    m_state = State::Waiting;
    m_dueMs = nowMs;
}

// Each call lengthens the next wait, so it must be called once for each failure. Only acknowledged
// readings set the wait back to zero.
int Publisher::BackOff()
{
    m_backOffMs = m_backOffMs == 0 ? kFirstBackOffMs : std::min(m_backOffMs * 2, m_settings.longestBackOffMilliseconds);
    return m_backOffMs;
}

void Publisher::Connect(std::int64_t nowMs)
{
    // The will is given to the broker with the connection, and the broker publishes it if the
    // connection breaks without a proper goodbye. Subscribers then see offline even when this
    // process was killed.
    RetainedMessage const will { m_settings.Topic("status"), "{\"state\":\"offline\"}" };
    if (auto const started = m_link.Connect(m_version, will); !started) {
        int const wait = BackOff();
        // The wait is cut to four characters: 500 ms becomes 0.500000 and is told as 0.50 s.
        m_tell(Where() + ": " + started.GetError().message + "; trying again in " + std::to_string(wait / 1000.0).substr(0, 4) + " s");
        m_state = State::Waiting;
        m_dueMs = nowMs + wait;
        return;
    }
    // Connect has only started the attempt. The answer comes later as an event, and Step gives up
    // once this due time passes.
    m_state = State::Connecting;
    m_dueMs = nowMs + kConnectTimeoutMs;
}

// Goes back to the last acknowledged position and forgets what was sent or collected after it.
// With batches A, B and C in flight and only A acknowledged, B and C are read from the source
// again. Their old message ids are no longer known, so late acknowledgements for them change
// nothing.
void Publisher::Rewind()
{
    m_inFlight.clear();
    m_payload.clear();
    m_batchReadings = 0;
    m_sourceEnded = false;
    // A copy, because m_acked is overwritten below while the old slot is still needed. With the
    // slot restored, readings sent again get the same stamps as before.
    StreamPosition const target = m_acked;
    if (auto const note = m_source.Seek(target))
        m_tell(*note);
    m_acked = m_source.Here();
    if (m_acked.stamp.started && target.stamp.started && m_acked.stamp.moment == target.stamp.moment)
        m_acked.stamp.slot = target.stamp.slot;
    m_stamper.Reset(m_acked.stamp);
    m_batchEnd = m_acked;
}

void Publisher::LostConnection(std::string const& reason, std::int64_t nowMs)
{
    int const wait = BackOff();
    m_tell(Where() + ": " + reason + "; trying again in " + std::to_string(wait / 1000.0).substr(0, 4) + " s");
    Rewind();
    m_state = State::Waiting;
    m_dueMs = nowMs + wait;
}

// One call may bring several events, and an early one can change the state the later ones meet.
// The state checks drop events that no longer apply, such as a disconnect told after the failed
// connection was already dealt with.
void Publisher::HandleEvents(std::vector<LinkEvent> const& events, std::int64_t nowMs)
{
    for (auto const& event : events) {
        switch (event.kind) {
        case LinkEvent::Kind::Connected:
            if (m_state != State::Connecting)
                break;
            m_state = State::Online;
            m_otherIds.clear();
            // Nothing but the meta message goes out on a new connection until the broker accepts
            // it; Fill sends no readings while the opening is Meta.
            m_opening = Opening::Meta;
            SendMeta();
            break;
        case LinkEvent::Kind::ConnectFailed:
            if (m_state != State::Connecting)
                break;
            // Not counted as a failure: there is no back-off, and the next Step connects with the
            // older version. The version is never raised again, so this happens at most once in a
            // run.
            if (event.versionRefused && m_version == MqttVersion::V5) {
                m_tell(Where() + " does not speak MQTT 5; speaking MQTT 3.1.1 (a refused publish is not told in 3.1.1)");
                m_version = MqttVersion::V311;
                m_state = State::Waiting;
                m_dueMs = nowMs;
                break;
            }
            LostConnection(event.reason, nowMs);
            break;
        case LinkEvent::Kind::Disconnected:
            if (m_state == State::Waiting)
                break;
            LostConnection(event.reason.empty() ? "the connection was lost" : event.reason, nowMs);
            break;
        case LinkEvent::Kind::Acknowledged: {
            auto batch = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](Batch const& b) { return b.messageId == event.messageId; });
            if (m_metaId && event.messageId == *m_metaId) {
                m_metaId.reset();
                // In MQTT 5 a reason code of 0x80 or more means failure. The connection is kept
                // and the opening stays at Meta, so Step sends the message again once the hold is
                // over.
                if (event.reasonCode >= 0x80) {
                    int const wait = BackOff();
                    m_tell(Where() + " refused a message on " + m_settings.Topic("meta") + ": " + Hex(event.reasonCode) + " " + event.reason
                        + "; trying again in " + std::to_string(wait / 1000.0).substr(0, 4) + " s");
                    m_state = State::Holding;
                    m_dueMs = nowMs + wait;
                } else if (m_opening == Opening::Meta) {
                    m_opening = Opening::Open;
                    SendStatus(nowMs);
                }
                break;
            }
            if (batch == m_inFlight.end()) {
                auto const other = std::find(m_otherIds.begin(), m_otherIds.end(), event.messageId);
                if (other == m_otherIds.end())
                    break; // a batch sent before a rewind
                m_otherIds.erase(other);
                if (event.reasonCode >= 0x80)
                    m_tell(Where() + " refused a message on " + m_settings.Topic("status") + " or " + m_settings.Topic("meta") + ": "
                        + Hex(event.reasonCode) + " " + event.reason);
                break;
            }
            // The connection still works, so it is held and not dropped. After the hold a single
            // batch tests whether the broker takes readings again, and its acknowledgement opens
            // the full window.
            if (event.reasonCode >= 0x80) {
                int const wait = BackOff();
                m_tell(Where() + " refused the readings on " + m_settings.Topic("readings") + ": " + Hex(event.reasonCode) + " " + event.reason
                    + "; sending them again in " + std::to_string(wait / 1000.0).substr(0, 4) + " s");
                // Nothing moves on: everything after the cursor goes again,
                // one batch first.
                Rewind();
                if (m_opening == Opening::Open)
                    m_opening = Opening::FirstBatch;
                m_state = State::Holding;
                m_dueMs = nowMs + wait;
                break;
            }
            batch->acknowledged = true;
            // Reset here and not on connecting, so a broker that accepts connections but then
            // drops them is still tried at growing intervals.
            m_backOffMs = 0;
            if (m_opening == Opening::FirstBatch)
                m_opening = Opening::Open;
            // Acknowledgements may come out of order, but the position moves only over an unbroken
            // run from the front. If B is acknowledged before A, nothing moves; when A follows,
            // both are removed and the position becomes the end of B. Otherwise a restart could
            // skip A.
            while (!m_inFlight.empty() && m_inFlight.front().acknowledged) {
                Batch const& done = m_inFlight.front();
                m_acked = done.end;
                m_readingsAcked += done.readings;
                m_cursorDirty = true;
                m_inFlight.pop_front();
            }
            break;
        }
        }
    }
}

// Closes the collected payload and hands it to the link. On failure LostConnection has already
// rewound everything, the payload included, so the caller must stop using the batch.
bool Publisher::SendBatch(std::int64_t nowMs)
{
    m_writer.End(m_payload);
    auto const sent = m_link.Publish(m_settings.Topic("readings"), m_payload, false);
    if (!sent) {
        LostConnection(sent.GetError().message, nowMs);
        return false;
    }
    // The end position is stored with the batch, because m_batchEnd moves on with the next
    // readings while this one awaits its acknowledgement.
    m_inFlight.push_back({ *sent, m_batchReadings, m_batchEnd, false });
    m_payload.clear();
    m_batchReadings = 0;
    return true;
}

// Collects readings and sends each batch that is due until the window is full or the source has
// nothing more for now. A batch that is not yet due stays in m_payload and is continued by the
// next call. Returns whether anything was sent.
bool Publisher::Fill(std::int64_t nowMs)
{
    bool sent = false;
    if (m_opening == Opening::Meta)
        return sent;
    int const window = m_opening == Opening::Open ? m_settings.window : 1;
    while (static_cast<int>(m_inFlight.size()) < window) {
        ReadingSource::Took took = ReadingSource::Took::Reading;
        StreamReading taken;
        while (m_batchReadings < static_cast<std::uint32_t>(m_settings.batchReadings)) {
            took = m_source.Take(taken);
            if (took != ReadingSource::Took::Reading)
                break;
            if (m_batchReadings == 0) {
                m_writer.Begin(m_payload);
                // The age of a batch counts from its first reading, so a quiet source cannot delay
                // that reading past the batch time by adding more later.
                m_batchStartMs = nowMs;
            }
            std::int64_t const nanos = m_stamper.Stamp(taken.moment);
            m_writer.Add(m_payload, nanos, taken.reading.x, taken.reading.y, taken.reading.number);
            ++m_batchReadings;
            // Position and stamper state are taken together after each reading, so resuming from
            // this point gives the following reading its proper stamp.
            m_batchEnd = m_source.Here();
            m_batchEnd.stamp = m_stamper.State();
        }
        for (auto const& note : m_source.TakeNotes())
            m_tell(note);
        m_sourceEnded = took == ReadingSource::Took::End;
        bool const full = m_batchReadings >= static_cast<std::uint32_t>(m_settings.batchReadings);
        // A batch goes out when it is full, when the source has ended or when it is old enough. An
        // empty one is never sent.
        bool const due = m_batchReadings > 0 && (full || m_sourceEnded || nowMs - m_batchStartMs >= m_settings.batchMilliseconds);
        if (!due)
            break;
        if (!SendBatch(nowMs))
            return sent;
        sent = true;
        // A short batch means the source ran dry, so another round would find nothing. After a
        // full one there may be more to take.
        if (!full)
            break;
    }
    return sent;
}

// Retained, so that a later subscriber gets it at once. The id is kept apart from the others
// because its acknowledgement opens the way for readings.
void Publisher::SendMeta()
{
    m_metaId.reset();
    if (auto const meta = m_link.Publish(m_settings.Topic("meta"), MetaPayload(m_settings), true))
        m_metaId = *meta;
}

void Publisher::SendStatus(std::int64_t nowMs)
{
    // An estimate in readings: 2800 bytes left count as 100, to which those collected and those in
    // flight are added.
    std::uint64_t backlog = m_source.BytesLeft() / kTypicalLineBytes + m_batchReadings;
    for (auto const& batch : m_inFlight)
        backlog += batch.readings;
    // The stamps are in UTC, so the lag needs the wall clock and not the steady time in nowMs. It
    // is 0 before anything is acknowledged, and also when the clock is behind the last stamp.
    std::int64_t lag = 0;
    if (m_acked.stamp.started) {
        std::int64_t const lastAcked = UtcSeconds(m_acked.stamp.moment) * kNanosPerSecond + SlotNanos(m_acked.stamp.slot);
        std::int64_t const wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        lag = std::max<std::int64_t>(0, (wall - lastAcked) / 1'000'000);
    }
    std::string const status = "{\"state\":\"online\",\"backlog\":" + std::to_string(backlog) + ",\"lag_ms\":" + std::to_string(lag)
        + ",\"acknowledged\":" + std::to_string(m_readingsAcked) + ",\"protocol\":\"" + (m_version == MqttVersion::V5 ? "5" : "3.1.1")
        + "\",\"format\":\"" + FormatName(m_settings.format) + "\"}";
    // A status the link cannot take now goes with the next.
    if (auto const sent = m_link.Publish(m_settings.Topic("status"), status, true)) {
        // These ids serve only to tell a refusal. The list is held to 64, dropping the oldest, so
        // missing acknowledgements cannot make it grow without end.
        m_otherIds.push_back(*sent);
        if (m_otherIds.size() > 64)
            m_otherIds.erase(m_otherIds.begin());
    }
    m_statusDueMs = nowMs + m_settings.statusMilliseconds;
}

void Publisher::SaveCursor(std::int64_t nowMs, Saving saving)
{
    if (!m_cursorDirty || (saving == Saving::WhenDue && nowMs - m_cursorSavedMs < m_settings.cursorMilliseconds))
        return;
    // Set before the write, so a failing disk is tried again only after the usual interval. The
    // cursor stays dirty until a write succeeds, and the same problem is told once, not at each
    // try.
    m_cursorSavedMs = nowMs;
    if (auto const saved = vibtool::SaveCursor(m_cursorPath, m_acked); !saved) {
        std::string const problem = "cannot write the cursor " + m_cursorPath + ": " + base::posix::SystemMessage(saved.GetError().number);
        if (problem != m_cursorProblem)
            m_tell(problem);
        m_cursorProblem = problem;
        return;
    }
    m_cursorProblem.clear();
    m_cursorDirty = false;
}

// One round of work, to be called again and again. Timers come first, then sending, then the
// link's events and last the cursor, so that what was just acknowledged can be saved in the same
// round.
Publisher::Stepped Publisher::Step(std::int64_t nowMs)
{
    Stepped stepped;
    if ((m_state == State::Waiting) && nowMs >= m_dueMs)
        Connect(nowMs);
    // The hold is over on a connection that is still up. A refused meta message is sent again
    // here, while readings go on through Fill below.
    if (m_state == State::Holding && nowMs >= m_dueMs) {
        m_state = State::Online;
        if (m_opening == Opening::Meta)
            SendMeta();
    }
    if (m_state == State::Connecting && nowMs >= m_dueMs) {
        m_link.Disconnect();
        LostConnection("no answer to the connection", nowMs);
    }
    bool busy = false;
    if (m_state == State::Online) {
        busy = Fill(nowMs);
        if (m_opening == Opening::Open && nowMs >= m_statusDueMs)
            SendStatus(nowMs);
    }
    // A round waits 100 ms at most, and less when something falls due sooner: a batch due in 30 ms
    // gives a wait of 30. That also bounds how late a stop is noticed by the caller.
    int wait = 100;
    if (m_state == State::Waiting || m_state == State::Holding)
        wait = static_cast<int>(std::clamp<std::int64_t>(m_dueMs - nowMs, 0, 100));
    else if (m_state == State::Online && m_batchReadings > 0)
        wait = static_cast<int>(std::clamp<std::int64_t>(m_batchStartMs + m_settings.batchMilliseconds - nowMs, 0, 100));
    if (busy && m_opening == Opening::Open && static_cast<int>(m_inFlight.size()) < m_settings.window)
        wait = 0;
    // Following the journal, nothing waits for an acknowledgement while the
    // window has room: they are taken when the next batch is due, not each
    // as it comes.
    bool const lazy = m_state == State::Online && static_cast<int>(m_inFlight.size()) < m_settings.window && !m_sourceEnded;
    if (m_state != State::Waiting)
        HandleEvents(m_link.Service(wait, lazy ? BrokerLink::Waking::AfterTimeout : BrokerLink::Waking::OnTraffic), nowMs);
    SaveCursor(nowMs, Saving::WhenDue);

    // Only a source of files is asked for a failure here. The first one found is kept, and the
    // caller ends the run on it.
    if (m_failure == std::nullopt)
        if (auto const* files = dynamic_cast<FilesSource const*>(&m_source); files && files->Failure())
            m_failure = files->Failure();
    // A rewind clears m_sourceEnded, so refused or lost readings must be sent and acknowledged
    // before the run can count as done.
    bool const allSent = m_sourceEnded && m_batchReadings == 0;
    stepped.done = m_state == State::Online && allSent && m_inFlight.empty();
    // While Waiting the link is not serviced, so nothing in this round has slept and the caller
    // must do it. In the other states Service has already waited.
    stepped.waitMs = m_state == State::Waiting ? wait : 0;
    return stepped;
}

// Takes acknowledgements without sending anything new. True means there is nothing left to wait
// for, either because no batch is in flight or because the connection is gone.
bool Publisher::Drain(std::int64_t nowMs, int waitMs)
{
    if (m_state == State::Online || m_state == State::Holding)
        HandleEvents(m_link.Service(waitMs, BrokerLink::Waking::OnTraffic), nowMs);
    SaveCursor(nowMs, Saving::WhenDue);
    return m_inFlight.empty() || (m_state != State::Online && m_state != State::Holding);
}

void Publisher::Close(std::int64_t nowMs, Ending ending)
{
    // With everything acknowledged the cursor has no more use, and removing it lets the same
    // command publish from the start next time. In other cases it is saved without regard to the
    // interval. Acknowledgements of readings that arrive in the loop below no longer count.
    if (ending == Ending::AllAcknowledged && !m_failure)
        RemoveCursor(m_cursorPath);
    else
        SaveCursor(nowMs, Saving::Now);
    if (m_state == State::Online || m_state == State::Holding) {
        // A proper disconnect makes the broker discard the will, so offline has to be published
        // here. Its acknowledgement is awaited for about a second, 20 rounds of 50 ms; a lost
        // connection ends the loop by setting the round to its limit.
        if (auto const offline = m_link.Publish(m_settings.Topic("status"), "{\"state\":\"offline\"}", true)) {
            int const id = *offline;
            for (int round = 0; round < 20; ++round) {
                bool acknowledged = false;
                for (auto const& event : m_link.Service(50, BrokerLink::Waking::OnTraffic))
                    if (event.kind == LinkEvent::Kind::Acknowledged && event.messageId == id)
                        acknowledged = true;
                    else if (event.kind == LinkEvent::Kind::Disconnected)
                        round = 20;
                if (acknowledged)
                    break;
            }
        }
    }
    m_link.Disconnect();
}

// The command.

namespace {

// Shared with the signal handler, which does nothing but set it; the loop in RunPublish looks at
// it between steps.
std::atomic<bool> g_stop { false };

void OnStop(int)
{
    g_stop = true;
}

// Steady time, so setting the system clock neither hastens nor stalls the waits and intervals.
std::int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The part before the first dot: pi.example gives pi. The last byte of the buffer is never offered
// to gethostname, so the name stays terminated even if it was cut.
std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    std::string host(name);
    return host.substr(0, host.find('.'));
}

// The first line of a file.
base::Result<std::string> FirstLine(std::string const& path)
{
    auto read = ReadStart(path, 64 * 1024, ReadUntil::LineBreak);
    if (!read)
        return read.GetError();
    // Without a line break find gives npos and the whole text is kept. A CR from a CR LF ending is
    // removed, as it would otherwise become part of the password.
    std::string text = read->substr(0, read->find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// A name for the cursor of files published: the same arguments find it again.
std::string FilesCursorName(PublishSettings const& settings, std::vector<std::string> const& inputs)
{
    // The inputs are hashed as written and in order, so the same files named differently or in
    // another order get a cursor of their own.
    std::string key = settings.broker + "\n" + settings.Topic("readings");
    for (auto const& input : inputs)
        key += "\n" + input;
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashBytes(key)));
    return std::string(".ostrel-publish-") + hash + ".cursor";
}

// The folder is not part of the hash because the cursor is put in that folder. Another broker or
// topic gets another cursor.
std::string JournalCursorName(PublishSettings const& settings)
{
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashBytes(settings.broker + "\n" + settings.Topic("readings"))));
    return std::string(".ostrel-publish-") + hash + ".cursor";
}

}

int RunPublish(Options const& options)
{
    auto const address = ParseBrokerAddress(options.broker.value_or(""));
    if (!address) {
        std::fprintf(stderr, "ostrel-vibtool: publish needs --broker mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n");
        return kFailed;
    }
    PublishSettings settings;
    settings.broker = address->Text();
    settings.topicPrefix = options.topicPrefix.value_or("ostrel");
    settings.site = options.site.value_or(HostName());
    std::string const journalName = files::JournalName(1);
    settings.instrument = options.instrument.value_or(std::string(files::kJournalStem));
    settings.format = options.payload;
    if (auto const wrong = CheckTopicLevel(settings.site)) {
        std::fprintf(stderr, "ostrel-vibtool: the site '%s' %s; give one with --site\n", settings.site.c_str(), wrong->c_str());
        return kFailed;
    }

    LinkSettings link;
    link.host = address->host;
    link.port = address->port;
    link.tls = address->tls;
    // Brokers drop an older connection when a new one uses the same client id; the process id
    // keeps two publishers on one host apart.
    link.clientId = "ostrel-" + settings.instrument.substr(0, 40) + "-" + std::to_string(::getpid());
    link.username = options.username;
    link.caFile = options.cafile;
    link.certFile = options.cert;
    link.keyFile = options.key;
    // A password file goes before the environment variable, which is not looked at when a file is
    // named. An unreadable file ends the command.
    if (options.passwordFile) {
        auto const password = FirstLine(*options.passwordFile);
        if (!password) {
            std::fprintf(stderr, "ostrel-vibtool: cannot read the password file %s: %s\n", options.passwordFile->c_str(),
                base::posix::SystemMessage(password.GetError().number).c_str());
            return kFailed;
        }
        link.password = *password;
    } else if (char const* password = std::getenv("OSTREL_PUBLISH_PASSWORD")) {
        link.password = std::string(password);
    }
    if (link.password && !link.username) {
        std::fprintf(stderr, "ostrel-vibtool: a password needs --username\n");
        return kFailed;
    }

    auto const tell = [&](std::string const& line) {
        std::fprintf(stderr, "ostrel-vibtool: %s\n", line.c_str());
        std::fflush(stderr);
    };

    std::unique_ptr<ReadingSource> source;
    std::string cursorPath;
    std::string const folder = options.folder.value_or("");
    // Without inputs the journal in the folder is followed; otherwise the named files are
    // published.
    if (options.inputs.empty()) {
        source = std::make_unique<JournalSource>(folder, journalName, [] { return LocalMoment(std::time(nullptr)); });
        cursorPath = files::PathIn(folder, JournalCursorName(settings));
    } else {
        Inputs inputs;
        // Each argument is collected by itself, so the files follow the order of the command line.
        for (auto const& input : options.inputs) {
            auto collected = CollectInputs({ input }, std::nullopt, {}, Dating::FromEnds);
            for (auto& file : collected.files)
                inputs.files.push_back(std::move(file));
            for (auto& error : collected.errors)
                inputs.errors.push_back(std::move(error));
        }
        // One unreadable input stops the command before anything is sent, and only the first error
        // is told.
        if (!inputs.errors.empty()) {
            auto const& error = inputs.errors.front();
            tell("cannot read " + error.path + ": " + error.message);
            return kFailed;
        }
        source = std::make_unique<FilesSource>(std::move(inputs.files));
        cursorPath = FilesCursorName(settings, options.inputs);
    }

    // SIGINT and SIGTERM only ask the loop to stop, which leaves time to save the cursor. SIGPIPE
    // is ignored so that writing to a closed connection gives an error instead of ending the
    // process.
    struct sigaction action {};
    action.sa_handler = OnStop;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The publisher keeps references to the source and the link, so both are declared before it
    // and outlive it.
    MosquittoLink mosquitto(link);
    Publisher publisher(settings, *source, mosquitto, cursorPath, tell);
    publisher.Start(SteadyNow());
    if (!options.quiet)
        tell(std::string("publishing ") + (options.inputs.empty() ? files::PathIn(folder, journalName) : std::to_string(options.inputs.size()) + " file(s)")
            + " to " + settings.broker + " as " + settings.Topic("readings"));
    bool done = false;
    while (!g_stop) {
        auto const stepped = publisher.Step(SteadyNow());
        if (stepped.done || publisher.Failure()) {
            done = stepped.done;
            break;
        }
        if (stepped.waitMs > 0)
            ::usleep(static_cast<useconds_t>(stepped.waitMs) * 1000);
    }
    // What is in flight is acknowledged briefly before leaving.
    std::int64_t const until = SteadyNow() + 2000;
    while (!publisher.Drain(SteadyNow(), 50) && SteadyNow() < until) {
    }
    // Comes before the failure is told, so the progress made is saved on that way out too.
    publisher.Close(SteadyNow(), done && !publisher.Failure() ? Publisher::Ending::AllAcknowledged : Publisher::Ending::Stopped);
    if (publisher.Failure()) {
        tell(*publisher.Failure());
        return kFailed;
    }
    // Files that were not finished give status 1, since work remains. For the journal, being
    // stopped by a signal is a normal end and gives 0.
    if (!options.inputs.empty() && !done) {
        tell("stopped with " + std::to_string(publisher.ReadingsAcknowledged()) + " readings acknowledged by " + settings.broker
            + "; the same command goes on from there");
        return kProblems;
    }
    if (!options.quiet && done)
        tell(std::to_string(publisher.ReadingsAcknowledged()) + " readings acknowledged by " + settings.broker);
    return kAllWell;
}

}
