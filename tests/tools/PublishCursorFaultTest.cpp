// The publisher's cursor with each of its file calls failing in turn, and
// at every point a crash may stop its write. The cursor on disk is read
// here, not with the program's loader: it never names a reading the broker
// has not acknowledged, the previous one stays whole when a write fails,
// the user is told, and publishing goes on (or starts again) from a place
// the broker acknowledged, each reading with the timestamp it had.
#include "vibtool/commands/Publish.h"

#include "support/CrashStates.h"
#include "support/FaultInjection.h"
#include "support/TempDir.h"
#include "PublishTestTimes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel::vibtool;
using namespace ostrel::testing;

namespace {

constexpr int kReadings = 80;
constexpr int kBatch = 10;
// Three readings a second from 14:00:00 on.
constexpr int kPerSecond = 3;
constexpr int kFirstSecond = 14 * 3600;

std::string Line(int number)
{
    int const second = kFirstSecond + (number - 1) / kPerSecond;
    return std::to_string(number * 3 % 1000) + "  " + std::to_string(number * 7 % 1000) + "    " + std::to_string(second / 3600) + ": "
        + std::to_string(second / 60 % 60) + ": " + std::to_string(second % 60) + "   " + std::to_string(number) + "\r\n";
}

// The bytes of the first n readings: a cursor after them names this offset.
std::uint64_t BytesOf(int n)
{
    std::uint64_t bytes = 0;
    for (int i = 1; i <= n; ++i)
        bytes += Line(i).size();
    return bytes;
}

// The k-th reading of a second lies k × 1/1280 s after its start.
std::int64_t ExpectedNanos(int number)
{
    int const index = number - 1;
    return (kDecember14 + kFirstSecond + index / kPerSecond) * 1'000'000'000 + (index % kPerSecond) * 781'250;
}

// A broker that acknowledges the readings when the test says so.
class FakeBroker final : public BrokerLink {
public:
    ostrel::base::Status Connect(MqttVersion, RetainedMessage const&) override
    {
        LinkEvent connected;
        connected.kind = LinkEvent::Kind::Connected;
        m_pending.push_back(connected);
        return {};
    }
    ostrel::base::Result<int> Publish(std::string const& topic, std::string_view payload, bool) override
    {
        int const id = m_nextId++;
        if (topic.ends_with("/readings"))
            batches.push_back({ id, std::string(payload) });
        // The meta and status messages are taken at once, as a broker does;
        // the readings when the test says so.
        if (autoAck || !topic.ends_with("/readings"))
            Ack(id);
        return id;
    }
    std::vector<LinkEvent> Service(int, Waking) override { return std::exchange(m_pending, {}); }
    void Disconnect() override { }

    void Ack(int id)
    {
        LinkEvent event;
        event.kind = LinkEvent::Kind::Acknowledged;
        event.messageId = id;
        m_pending.push_back(event);
    }

    struct Batch {
        int id { 0 };
        std::string payload;
    };
    std::vector<Batch> batches;
    bool autoAck { false };

private:
    std::vector<LinkEvent> m_pending;
    int m_nextId { 1 };
};

// The readings of line-protocol payloads: number and timestamp.
std::vector<std::pair<int, std::int64_t>> ReadingsIn(std::vector<FakeBroker::Batch> const& batches)
{
    std::vector<std::pair<int, std::int64_t>> readings;
    for (auto const& batch : batches) {
        std::size_t start = 0;
        while (start < batch.payload.size()) {
            std::size_t end = batch.payload.find('\n', start);
            if (end == std::string::npos)
                end = batch.payload.size();
            std::string const line = batch.payload.substr(start, end - start);
            std::size_t const number = line.find("number=") + 7;
            readings.emplace_back(std::stoi(line.substr(number)), std::stoll(line.substr(line.rfind(' ') + 1)));
            start = end + 1;
        }
    }
    return readings;
}

// Every reading from first to the last, each at its own timestamp, in
// order, as a database keyed by time keeps them.
void ExpectEveryReadingFrom(std::vector<std::pair<int, std::int64_t>> const& readings, int first)
{
    std::map<std::int64_t, int> byTime;
    for (auto const& [number, nanos] : readings) {
        EXPECT_EQ(nanos, ExpectedNanos(number)) << "reading " << number << " with another timestamp";
        byTime.emplace(nanos, number);
    }
    ASSERT_EQ(byTime.size(), static_cast<std::size_t>(kReadings - first + 1));
    int expected = first;
    for (auto const& [nanos, number] : byTime)
        ASSERT_EQ(number, expected++);
}

// The offset a cursor's text names, read here; nothing when it is not a
// whole cursor (cut short, NUL bytes, no check line at its end).
std::optional<std::uint64_t> CursorOffset(std::string const& text)
{
    if (text.find('\0') != std::string::npos || !text.ends_with("\n"))
        return std::nullopt;
    std::size_t const check = text.rfind("\ncheck ");
    std::size_t const offset = text.find("\noffset ");
    if (check == std::string::npos || offset == std::string::npos || offset > check)
        return std::nullopt;
    return std::stoull(text.substr(offset + 8));
}

PublishSettings Settings()
{
    PublishSettings settings;
    settings.broker = "mqtt://fake:1883";
    settings.site = "hall";
    settings.instrument = "pump";
    settings.batchReadings = kBatch;
    settings.window = 4;
    settings.cursorMilliseconds = 0;
    return settings;
}

// A publisher of the hourly file in a folder, its cursor beside it.
struct Publishing {
    explicit Publishing(std::filesystem::path const& folder)
        : source({ { (folder / "V_14_0.vib").string(), 0, {}, kDay14 } })
        , publisher(Settings(), source, broker, (folder / "c.cursor").string(), [this](std::string const& line) { told.push_back(line); })
    {
    }
    void Steps(int count)
    {
        for (int i = 0; i < count; ++i)
            publisher.Step(now += 10);
    }
    bool ToEnd()
    {
        for (int i = 0; i < 400; ++i)
            if (publisher.Step(now += 10).done)
                return true;
        return false;
    }
    bool Told(std::string const& words) const
    {
        return std::any_of(told.begin(), told.end(), [&](std::string const& t) { return t.find(words) != std::string::npos; });
    }

    FakeBroker broker;
    FilesSource source;
    Publisher publisher;
    std::vector<std::string> told;
    std::int64_t now { 1000 };
};

void WriteHourlyFile(std::filesystem::path const& folder)
{
    std::string text;
    for (int i = 1; i <= kReadings; ++i)
        text += Line(i);
    WriteBytes((folder / "V_14_0.vib").string(), text);
}

// Sends the first window and has the first two batches acknowledged: the
// cursor on disk names 20 readings.
void StartWithACursor(Publishing& run)
{
    run.publisher.Start(run.now);
    run.Steps(3);
    ASSERT_GE(run.broker.batches.size(), 4u);
    run.broker.Ack(run.broker.batches[0].id);
    run.broker.Ack(run.broker.batches[1].id);
    run.Steps(1);
}

bool IsRealError(Fault const& fault)
{
    return fault.error != 0 && fault.error != EINTR;
}

TEST(PublishCursorFault, AFailingWriteNeverNamesAnUnacknowledgedReadingAndPublishingGoesOn)
{
    FaultRunCount runs;
    for (Fault const& fault : FaultsOf({ SystemCall::Create, SystemCall::Write, SystemCall::SyncFile, SystemCall::Rename, SystemCall::SyncFolder })) {
        int const struck = ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            WriteHourlyFile(folder.Path());
            Publishing run(folder.Path());
            StartWithACursor(run);
            std::string const previous = FileBytes(folder.File("c.cursor"));
            ASSERT_EQ(CursorOffset(previous), BytesOf(20)) << "the cursor before the fault";

            // Two more batches acknowledged, a cursor written after each.
            hook.Armed([&] {
                run.broker.Ack(run.broker.batches[2].id);
                run.Steps(1);
                run.broker.Ack(run.broker.batches[3].id);
                run.Steps(1);
            });
            std::string const onDisk = FileBytes(folder.File("c.cursor"));
            auto const offset = CursorOffset(onDisk);
            ASSERT_TRUE(offset) << "the cursor on disk is no whole cursor: " << onDisk;
            EXPECT_TRUE(*offset == BytesOf(30) || *offset == BytesOf(40) || onDisk == previous)
                << "neither the previous cursor nor one over acknowledged readings: offset " << *offset;
            EXPECT_LE(*offset, BytesOf(40)) << "a reading not acknowledged is marked delivered";
            bool const told = run.Told("cannot write the cursor");
            if (hook.Fired() && IsRealError(fault)) {
                EXPECT_TRUE(told) << "a cursor that could not be written is told";
            }
            if (!told) {
                EXPECT_EQ(*offset, BytesOf(40)) << "a failure not told left the cursor behind";
            }
            FolderFiles const files = ReadFolder(folder.Path());
            EXPECT_EQ(files.others, (std::set<std::string> { "c.cursor" })) << "left behind: " << files.Describe();

            // Started again now, it goes on from the cursor on disk.
            {
                Publishing restarted(folder.Path());
                restarted.publisher.Start(restarted.now);
                restarted.Steps(3);
                auto const sent = ReadingsIn(restarted.broker.batches);
                ASSERT_FALSE(sent.empty());
                EXPECT_EQ(BytesOf(sent.front().first - 1), *offset) << "a restart goes on elsewhere than the cursor on disk";
                EXPECT_EQ(sent.front().second, ExpectedNanos(sent.front().first));
            }

            // The fault is gone: everything is delivered, as stamped at first.
            run.broker.autoAck = true;
            for (std::size_t i = 4; i < run.broker.batches.size(); ++i)
                run.broker.Ack(run.broker.batches[i].id);
            ASSERT_TRUE(run.ToEnd()) << "publishing did not go on";
            run.publisher.Close(run.now, Publisher::Ending::AllAcknowledged);
            EXPECT_EQ(run.publisher.ReadingsAcknowledged(), static_cast<std::uint64_t>(kReadings));
            ExpectEveryReadingFrom(ReadingsIn(run.broker.batches), 1);
            EXPECT_FALSE(std::filesystem::exists(folder.File("c.cursor"))) << "the cursor of a finished run stays";
        });
        EXPECT_GE(struck, 2) << FaultName(fault) << ": both writes of the cursor are reached";
    }
}

// Checks what a start makes of one crash state: it resumes at a batch
// the broker acknowledged, never before the cursor that was on the disk
// (synced, its name too) before the writes, delivers the rest with the
// timestamps they had, and clears away what the crashed run left. An empty
// answer when all is well.
std::string ResumeFrom(FolderState const& state, int durable, int acknowledged, pid_t gone)
{
    TempDir folder;
    // What the crash left, as a process now gone left it.
    FolderState left;
    std::string const ours = "." + std::to_string(::getpid()) + ".tmp";
    for (auto const& [name, bytes] : state)
        left[name.ends_with(ours) ? name.substr(0, name.size() - ours.size()) + "." + std::to_string(gone) + ".tmp" : name] = bytes;
    MakeFolderState(folder.Path(), left);
    Publishing run(folder.Path());
    run.broker.autoAck = true;
    run.publisher.Start(run.now);
    if (!run.ToEnd())
        return "publishing does not end. ";
    auto const sent = ReadingsIn(run.broker.batches);
    if (sent.empty())
        return "nothing sent. ";
    int const first = sent.front().first;
    std::string problem;
    if (first - 1 > acknowledged)
        problem += "resumed at reading " + std::to_string(first) + ", past the " + std::to_string(acknowledged) + " acknowledged. ";
    if (first - 1 < durable)
        problem += "resumed at reading " + std::to_string(first) + ": the cursor of " + std::to_string(durable) + " on the disk was lost. ";
    if ((first - 1) % kBatch != 0)
        problem += "resumed at reading " + std::to_string(first) + ", no batch's end. ";
    for (auto const& [number, nanos] : sent)
        if (nanos != ExpectedNanos(number)) {
            problem += "reading " + std::to_string(number) + " stamped anew. ";
            break;
        }
    std::set<int> numbers;
    for (auto const& reading : sent)
        numbers.insert(reading.first);
    if (numbers.size() != static_cast<std::size_t>(kReadings - first + 1) || *numbers.rbegin() != kReadings)
        problem += "not every reading after the resume was sent. ";
    for (auto const& entry : std::filesystem::directory_iterator(folder.Path()))
        if (entry.path().filename().string().ends_with(".tmp"))
            problem += entry.path().filename().string() + " is left. ";
    return problem;
}

std::string Describe(FolderState const& state)
{
    std::string text;
    for (auto const& [name, bytes] : state)
        text += name + " (" + std::to_string(bytes.size()) + " bytes" + (bytes.find('\0') != std::string::npos ? ", NULs" : "") + ") ";
    return text;
}

TEST(PublishCursorCrash, EveryStateOfACursorWriteResumesAtAnAcknowledgedReading)
{
    TempDir folder;
    WriteHourlyFile(folder.Path());
    Publishing run(folder.Path());
    StartWithACursor(run);
    FolderState const start = ReadFolderState(folder.Path());

    CallRecorder recorder;
    {
        InstalledHook installed(recorder);
        // A mark holds the readings the broker has acknowledged from there on.
        for (std::size_t batch : { 2u, 3u, 4u }) {
            ASSERT_LT(batch, run.broker.batches.size());
            run.broker.Ack(run.broker.batches[batch].id);
            recorder.Acknowledge({ std::to_string((batch + 1) * kBatch) });
            run.Steps(1);
        }
        run.publisher.Close(run.now, Publisher::Ending::Stopped);
    }
    ASSERT_EQ(CursorOffset(FileBytes(folder.File("c.cursor"))), BytesOf(50));

    // A process that has ended: the temporary files it left are abandoned.
    pid_t const gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    std::vector<RecordedCall> const calls = recorder.Calls();
    std::set<std::pair<FolderState, int>> checked;
    int failures = 0;
    for (std::size_t prefix = 0; prefix <= calls.size(); ++prefix) {
        DiskModel disk(start);
        for (std::size_t i = 0; i < prefix; ++i)
            disk.Apply(calls[i]);
        int acknowledged = 20;
        for (std::string const& mark : disk.Acknowledged())
            acknowledged = std::max(acknowledged, std::atoi(mark.c_str()));
        for (FolderState const& state : disk.CrashStates()) {
            if (!checked.insert({ state, acknowledged }).second)
                continue;
            std::string const problem = ResumeFrom(state, 20, acknowledged, gone);
            if (!problem.empty() && ++failures <= 3)
                ADD_FAILURE() << "crash after call " << prefix << " of " << calls.size() << ": " << Describe(state) << "\n" << problem;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(checked.size(), 6u) << "too few crash states to say anything";
    std::cout << "[ crash    ] cursor writes: " << calls.size() << " calls, " << checked.size() << " states checked\n";
}

}
