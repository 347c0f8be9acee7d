#include "PacketGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace ostrel::vibsim {

namespace {

// Readings stay within the recorder's start scaling of the value axis, so
// its graph shows them at once. Excursions are limited softly, like a
// sensor nearing the end of its range, rather than cut off flat.
constexpr double kBandLow = kReadingLow;
constexpr double kBandHigh = kReadingHigh;
constexpr double kBandMiddle = (kBandLow + kBandHigh) / 2.0;
constexpr double kBandHalf = (kBandHigh - kBandLow) / 2.0;

// Independent random sequences drawn from one seed.
enum Stream : std::uint64_t {
    SignalStream = 1,
    FaultStream = 2,
};

}

VibrationModel::VibrationModel(std::uint64_t seed)
    : m_random(seed, SignalStream)
{
    m_centreX = m_random.Uniform(kBandMiddle - 30.0, kBandMiddle + 30.0);
    m_centreY = m_random.Uniform(kBandMiddle - 30.0, kBandMiddle + 30.0);
    m_baselineX = m_centreX;
    m_baselineY = m_centreY;

    const auto componentCount = 2 + m_random.Below(3);
    for (std::uint64_t i = 0; i < componentCount; ++i) {
        Component component;
        // From slow swaying (hundreds of samples a cycle) to fast vibration.
        component.cyclesPerSample = std::exp(m_random.Uniform(std::log(0.003), std::log(0.15)));
        component.amplitudeX = m_random.Uniform(6.0, 36.0);
        component.amplitudeY = component.amplitudeX * m_random.Uniform(0.5, 1.2);
        component.phaseX = m_random.Uniform(0.0, 2.0 * std::numbers::pi);
        component.phaseY = component.phaseX + m_random.Uniform(-0.6, 0.6);
        m_components.push_back(component);
    }
}

Reading VibrationModel::Next()
{
    // The baseline wanders slowly and is pulled back to its centre; Y's
    // baseline follows part of X's.
    const double driftX = 0.32 * m_random.Normal();
    m_baselineX += 0.001 * (m_centreX - m_baselineX) + driftX;
    m_baselineY += 0.001 * (m_centreY - m_baselineY) + 0.5 * driftX + 0.16 * m_random.Normal();

    double x = m_baselineX;
    double y = m_baselineY;
    const auto t = static_cast<double>(m_sample);
    for (const auto& component : m_components) {
        const double angle = 2.0 * std::numbers::pi * component.cyclesPerSample * t;
        x += component.amplitudeX * std::sin(angle + component.phaseX);
        y += component.amplitudeY * std::sin(angle + component.phaseY);
    }

    const double sharedNoise = 2.4 * m_random.Normal();
    x += sharedNoise + 1.6 * m_random.Normal();
    y += sharedNoise + 1.6 * m_random.Normal();

    // A knock: a spike on both axes that dies away over a few samples.
    if (m_random.Chance(0.003)) {
        m_spike = m_random.Uniform(60.0, 160.0) * (m_random.Chance(0.5) ? 1.0 : -1.0);
        m_spikeShareY = m_random.Uniform(0.4, 1.0);
    }
    x += m_spike;
    y += m_spike * m_spikeShareY;
    m_spike *= 0.55;

    ++m_sample;
    auto toValue = [](double value) {
        const double limited = kBandMiddle + kBandHalf * std::tanh((value - kBandMiddle) / kBandHalf);
        return static_cast<int>(std::clamp(std::lround(limited), std::lround(kBandLow), std::lround(kBandHigh)));
    };
    return { toValue(x), toValue(y) };
}

std::string FormatPacket(Reading reading)
{
    char text[16];
    std::snprintf(text, sizeof text, "X%03dY%03d,", reading.x, reading.y);
    return text;
}

PacketGenerator::PacketGenerator(std::uint64_t seed, Faults faults)
    : m_model(seed)
    , m_random(seed, FaultStream)
    , m_faults(faults)
{
}

Packet PacketGenerator::NextPacket()
{
    Packet packet;
    packet.reading = m_model.Next();
    packet.text = FormatPacket(packet.reading);
    if (m_faults.malformedFraction > 0.0 && m_random.Chance(m_faults.malformedFraction))
        Malform(packet);
    m_lastPacketOpen = packet.shape == PacketShape::MissingStopMarker;
    return packet;
}

void PacketGenerator::Malform(Packet& packet)
{
    // Layout of a well-formed packet: X d d d Y d d d ,
    //                                 0 1 2 3 4 5 6 7 8
    constexpr std::size_t kYMarker = 4;
    constexpr std::size_t kStopMarker = 8;
    const bool inY = m_random.Chance(0.5);
    const std::size_t fieldStart = inY ? kYMarker + 1 : 1;

    switch (m_random.Below(4)) {
    case 0: {
        // Any capital but the markers, so the packet still frames as one.
        static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWZ";
        packet.text[fieldStart + m_random.Below(3)] = kLetters[m_random.Below(sizeof kLetters - 1)];
        packet.shape = PacketShape::LetterInField;
        break;
    }
    case 1:
        packet.text.erase(fieldStart, 3);
        packet.shape = PacketShape::EmptyField;
        break;
    case 2:
        packet.text.erase(kStopMarker, 1);
        packet.shape = PacketShape::MissingStopMarker;
        break;
    default:
        packet.text[inY ? kYMarker : 0] = inY ? 'y' : 'x';
        packet.shape = PacketShape::LowerCaseMarker;
        break;
    }
}

std::string PacketGenerator::NextNoise()
{
    if (m_faults.noiseProbability <= 0.0 || !m_random.Chance(m_faults.noiseProbability))
        return {};

    // Line noise favours all-zero and all-one bytes; commas and line ends
    // test the receiver's framing.
    static constexpr char kFavourites[] = { '\0', '\xFF', ',', '\r', '\n' };
    std::string garbage;
    const auto length = 1 + m_random.Below(8);
    while (garbage.size() < length) {
        char byte = m_random.Chance(0.3)
            ? kFavourites[m_random.Below(sizeof kFavourites)]
            : static_cast<char>(m_random.Below(256));
        if (byte == 'X')
            continue;
        const bool wouldClosePacket = byte == ',' || (byte >= '0' && byte <= '9');
        if (garbage.empty() && m_lastPacketOpen && wouldClosePacket)
            continue;
        garbage.push_back(byte);
    }
    return garbage;
}

}
