// The receiving path as the serial port drives it: a byte stream cut into
// chunks, framed into packets, each packet handled into the log, the plot
// series and the extremes.
//
// Input: byte 0 chooses the settings (bit 0 automatic redraw, bit 1 ","
// as decimal separator, bit 2 auto scale, bits 3-5 the tolerance, bit 6
// unused, bit 7 the separator switched after every chunk), bytes 1-4 are
// chunk sizes used in turn (0 feeds an empty chunk), the rest is the
// stream. With automatic redraw every packet redraws the whole series, so
// the stream is cut after kLongestRedrawnStream bytes: a longer one takes
// time growing with its square and reaches nothing new.
//
// With the separator switched a redraw may stop at a line written under the
// other one, so instead of a model the program and the recorder written out
// step by step (its own framing, handling and redraws) run side by side and
// must end every chunk alike.

#include "FuzzSupport.h"

#include "core/acquisition/PacketFramer.h"
#include "core/base/Conversions.h"
#include "core/measurement/PacketHandler.h"

#include <algorithm>
#include <charconv>
#include <optional>

using namespace ostrel;
using ostrel::fuzz::Workbench;

namespace {

constexpr std::size_t kLongestRedrawnStream = 512;

// The framing rules written out plainly: each packet cut. The cuts of a
// chunk point into the buffer as it was before cutting and stay valid until
// the next chunk is fed.
class ReferenceFramer {
public:
    struct Cut {
        std::string_view packet;
    };

    const std::vector<Cut>& Feed(std::string_view chunk)
    {
        m_cuts.clear();
        // Once fed, the buffer holds no start marker, or one and no stop
        // marker after it: nothing more comes without new characters.
        if (chunk.empty())
            return m_cuts;
        m_fed = m_buffer;
        m_fed.append(chunk);
        std::size_t consumed = 0;
        const std::string_view fed = m_fed;
        for (;;) {
            if (!m_inPacket) {
                // Characters before a start marker stay until one arrives.
                const auto start = fed.find('X', consumed);
                if (start == std::string::npos)
                    break;
                consumed = start;
                m_inPacket = true;
            }
            const auto stop = fed.find(',', consumed + 1);
            if (stop == std::string::npos)
                break;
            const auto packet = fed.substr(consumed + 1, stop - consumed - 1);
            consumed = stop + 1;
            m_inPacket = false;
            m_cuts.push_back({ packet });
        }
        m_buffer.assign(fed.substr(consumed));
        if (m_buffer.size() >= 1024) {
            m_buffer.clear();
            m_inPacket = false;
        }
        return m_cuts;
    }

    const std::string& Buffer() const { return m_buffer; }
    bool InPacket() const { return m_inPacket; }

private:
    std::string m_buffer;
    bool m_inPacket { false };
    // The buffer with the last chunk appended, which the cuts point into.
    std::string m_fed;
    std::vector<Cut> m_cuts;
};

// The three characters after the first occurrence of marker, or the first
// three when it does not occur.
std::string_view FieldAfter(std::string_view packet, char marker)
{
    const auto at = packet.find(marker);
    const std::size_t start = at == std::string_view::npos ? 0 : at + 1;
    if (start >= packet.size())
        return {};
    return packet.substr(start, 3);
}

struct Reading {
    std::int32_t x;
    std::int32_t y;
};

// A whole number in decimal, as std::to_string writes it, added to text.
void AppendWhole(std::string& text, std::int64_t value)
{
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Whether text is the whole number in decimal.
bool IsWhole(std::string_view text, std::int64_t value)
{
    char digits[24];
    return text == std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The model of what handling a packet must do to the workbench.
class Model {
public:
    Model(double tolerance, char separator)
        : m_tolerance(tolerance)
        , m_separator(separator)
    {
    }

    void Accept(const Reading& reading)
    {
        series += fuzz::ReferenceRealToText(reading.x + m_tolerance, m_separator) + "\r\n";
        series += fuzz::ReferenceRealToText(reading.y - m_tolerance, m_separator) + "\r\n";
        ++seriesLines;
        ++seriesLines;
        ++logLines;
        AppendWhole(log, reading.x);
        log += "  ";
        AppendWhole(log, reading.y);
        log += "    14: 5: 9   ";
        AppendWhole(log, static_cast<std::int64_t>(seriesLines / 2));
        log += "\r\n";
        maxreading = std::max(maxreading, reading.y);
        minreading = std::min(minreading, reading.x);
    }

    std::string log;
    std::string series;
    std::size_t logLines { 0 };
    std::size_t seriesLines { 0 };
    std::int32_t maxreading { 0 };
    std::int32_t minreading { 1024 };

private:
    double m_tolerance;
    char m_separator;
};

void RequireMatches(const Workbench& bench, const Model& model)
{
    OSTREL_REQUIRE(bench.log.Count() == model.logLines);
    OSTREL_REQUIRE(bench.series.Count() == model.seriesLines);
    OSTREL_REQUIRE(bench.series.Count() == 2 * bench.log.Count());
    OSTREL_REQUIRE(bench.log.View().size() == model.log.size());
    OSTREL_REQUIRE(bench.state.maxreading == model.maxreading);
    OSTREL_REQUIRE(bench.state.minreading == model.minreading);
    OSTREL_REQUIRE(bench.state.maxreading >= 0);
    OSTREL_REQUIRE(bench.state.minreading <= 1024);
}

// Feeds a chunk to the program and the empty chunks that go on after a
// failed redraw; gives the messages of the rejections and failures.
std::vector<std::string> FeedAll(acquisition::PacketFramer& framer, Workbench& bench, std::string_view chunk)
{
    std::vector<std::string> messages;
    auto handler = [&](std::string_view packet) {
        if (const auto handled = measurement::HandlePacket(bench.context, packet); !handled)
            messages.push_back(handled.GetError().message);
    };
    for (;;) {
        try {
            framer.Feed(chunk, handler);
            return messages;
        } catch (const measurement::RedrawFailure& failure) {
            messages.push_back(failure.Message());
        }
        chunk = {};
    }
}

// Feeds a chunk to the reference: every packet cut is handled in turn, a
// failing one told and passed over. A rejection is asked for first, as
// most of a random stream is rejected and a throw costs more than the rest
// of handling a packet.
std::vector<std::string> FeedAll(ReferenceFramer& framer, fuzz::ReferenceBench& bench, std::string_view chunk)
{
    std::vector<std::string> messages;
    for (const auto& cut : framer.Feed(chunk)) {
        if (auto rejected = bench.recorder.Rejection(cut.packet)) {
            messages.push_back(std::move(*rejected));
            continue;
        }
        try {
            bench.recorder.HandlePacket(cut.packet, 14, 5, 9);
        } catch (const testing::ReferenceFailure& failure) {
            messages.push_back(failure.Message());
        }
    }
    return messages;
}

// How much of the log and the plot series two runs were found alike in: a
// packet only adds to them, so each comparison looks at what was added.
struct Compared {
    std::size_t logBytes { 0 };
    std::size_t seriesLines { 0 };
};

void RequireAlike(const fuzz::ReferenceBench& reference, const Workbench& program, Compared& compared)
{
    const auto& r = reference.recorder;
    const std::string_view log = program.log.View();
    OSTREL_REQUIRE(r.log.size() == log.size() && compared.logBytes <= log.size());
    OSTREL_REQUIRE(std::string_view(r.log).substr(compared.logBytes) == log.substr(compared.logBytes));
    compared.logBytes = log.size();
    OSTREL_REQUIRE(r.series.size() == program.series.Count() && compared.seriesLines <= r.series.size());
    for (; compared.seriesLines < r.series.size(); ++compared.seriesLines)
        OSTREL_REQUIRE(r.series[compared.seriesLines] == program.series.Line(compared.seriesLines));
    OSTREL_REQUIRE(r.maxreading == program.state.maxreading);
    OSTREL_REQUIRE(r.minreading == program.state.minreading);
    OSTREL_REQUIRE(r.plotcount == program.state.plotcount);
    OSTREL_REQUIRE(r.maxplotvalue == program.state.maxplotvalue);
    OSTREL_REQUIRE(r.minplotvalue == program.state.minplotvalue);
    OSTREL_REQUIRE(r.maxText == program.controls.maxText);
    OSTREL_REQUIRE(r.minText == program.controls.minText);
    OSTREL_REQUIRE(reference.chart.items == program.chart.items);
    OSTREL_REQUIRE(reference.chart.points == program.chart.points);
    OSTREL_REQUIRE(reference.chart.shows == program.chart.shows);
    OSTREL_REQUIRE(reference.chart.xHigh == program.chart.xHigh);
    OSTREL_REQUIRE(reference.chart.yHigh == program.chart.yHigh);
    OSTREL_REQUIRE(reference.chart.yLow == program.chart.yLow);
}

void RunSideBySide(std::uint8_t settings, const std::size_t (&chunkSizes)[4], std::string_view stream)
{
    fuzz::ReferenceBench reference(settings & 2 ? ',' : '.');
    Workbench program;
    reference.recorder.autoRefresh = program.controls.autoRefresh = settings & 1;
    reference.recorder.autoScale = program.controls.autoScale = settings & 4;
    reference.recorder.tolerance = program.controls.tolerance = fuzz::ToleranceFromByte(static_cast<std::uint8_t>(settings >> 3));
    ReferenceFramer referenceFramer;
    acquisition::PacketFramer programFramer;
    std::size_t turn = 0;
    Compared compared;
    while (!stream.empty()) {
        const auto chunk = stream.substr(0, chunkSizes[turn++ % 4]);
        stream.remove_prefix(chunk.size());
        OSTREL_REQUIRE(FeedAll(referenceFramer, reference, chunk) == FeedAll(programFramer, program, chunk));
        RequireAlike(reference, program, compared);
        reference.recorder.separator = reference.recorder.separator == '.' ? ',' : '.';
        base::SetDecimalSeparator(reference.recorder.separator);
    }
    // Nothing compared earlier has changed since.
    OSTREL_REQUIRE(reference.recorder.log == program.log.View());
    OSTREL_REQUIRE(reference.recorder.SeriesText() == program.series.Text());
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::uint8_t settings = data[0];
    std::size_t chunkSizes[4];
    for (int i = 0; i < 4; ++i)
        chunkSizes[i] = data[1 + i];
    const bool allEmpty = std::all_of(std::begin(chunkSizes), std::end(chunkSizes), [](std::size_t s) { return s == 0; });
    if (allEmpty)
        chunkSizes[0] = 1;
    std::string_view stream(reinterpret_cast<const char*>(data) + 5, size - 5);
    if (settings & 1)
        stream = stream.substr(0, kLongestRedrawnStream);

    const char separator = settings & 2 ? ',' : '.';
    base::SetDecimalSeparator(separator);
    if (settings & 128) {
        RunSideBySide(settings, chunkSizes, stream);
        return 0;
    }
    Workbench bench;
    bench.controls.autoRefresh = settings & 1;
    bench.controls.autoScale = settings & 4;
    bench.controls.tolerance = fuzz::ToleranceFromByte(static_cast<std::uint8_t>(settings >> 3));

    acquisition::PacketFramer framer;
    ReferenceFramer reference;
    Model model(bench.controls.tolerance, separator);
    const std::vector<ReferenceFramer::Cut>* expectedCuts = nullptr;
    std::size_t handled = 0;
    // What the packet handled last must do: its reading, or the message it
    // is rejected with.
    std::optional<Reading> expected;
    std::string badField;

    // Made once: a std::function of this many captures is allocated.
    const acquisition::PacketFramer::PacketHandler handler = [&](std::string_view packet) {
        OSTREL_REQUIRE(handled < expectedCuts->size());
        OSTREL_REQUIRE(packet == (*expectedCuts)[handled].packet);
        ++handled;

        expected.reset();
        const auto xField = FieldAfter(packet, 'X');
        const auto yField = FieldAfter(packet, 'Y');
        const auto xValue = fuzz::ReferenceTextToReal(xField, separator);
        const auto yValue = fuzz::ReferenceTextToReal(yField, separator);
        if (xValue && yValue)
            expected = Reading { fuzz::ReferenceReading(*xValue), fuzz::ReferenceReading(*yValue) };
        badField.assign(xValue ? yField : xField);

        const auto result = measurement::HandlePacket(bench.context, packet);
        if (!expected) {
            // Rejected before anything changed, naming the first bad field.
            OSTREL_REQUIRE(!result);
            OSTREL_REQUIRE(result.GetError().message == "'" + badField + "' is not a valid floating point value");
            RequireMatches(bench, model);
            return;
        }
        OSTREL_REQUIRE(result && *result == measurement::HourlySaveResult::NotDue);
        model.Accept(*expected);
        RequireMatches(bench, model);
        OSTREL_REQUIRE(IsWhole(bench.controls.maxText, model.maxreading));
        OSTREL_REQUIRE(IsWhole(bench.controls.minText, model.minreading));
        OSTREL_REQUIRE(bench.state.lastmaxreading == expected->y);
        OSTREL_REQUIRE(bench.state.lastminreading == expected->x);
        if (bench.controls.autoRefresh) {
            OSTREL_REQUIRE(bench.state.plotcount == static_cast<std::int32_t>(bench.series.Count()));
            OSTREL_REQUIRE(bench.chart.items == bench.series.Count() + 1);
        }
    };

    std::size_t turn = 0;
    while (!stream.empty()) {
        const std::size_t wanted = chunkSizes[turn++ % 4];
        const auto chunk = stream.substr(0, wanted);
        stream.remove_prefix(chunk.size());

        expectedCuts = &reference.Feed(chunk);
        handled = 0;
        framer.Feed(chunk, handler);
        OSTREL_REQUIRE(handled == expectedCuts->size());
        OSTREL_REQUIRE(framer.Buffer() == reference.Buffer());
        OSTREL_REQUIRE(framer.InPacket() == reference.InPacket());
        OSTREL_REQUIRE(framer.Buffer().size() < acquisition::PacketFramer::kBufferLimit);
    }

    OSTREL_REQUIRE(bench.log.View() == model.log);
    OSTREL_REQUIRE(bench.series.Text() == model.series);
    return 0;
}
