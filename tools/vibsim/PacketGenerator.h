#pragma once

#include "Random.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::vibsim {

// The readings the simulated instrument sends lie in this range, the
// recorder's start scaling of its value axis.
inline constexpr int kReadingLow = 100;
inline constexpr int kReadingHigh = 300;

// One reading of the instrument: both axes; three digits on the line.
struct Reading {
    int x { 0 };
    int y { 0 };
    bool operator==(const Reading&) const = default;
};

// The readings of a vibrating machine: a slowly drifting baseline, a few
// superposed sine components, noise and now and then a decaying spike. X and
// Y share the components (with their own amplitudes and phases) and part of
// the noise, so they are correlated. One call is one sample; the sequence
// depends only on the seed.
class VibrationModel {
public:
    explicit VibrationModel(std::uint64_t seed);
    Reading Next();

private:
    struct Component {
        double cyclesPerSample { 0.0 };
        double amplitudeX { 0.0 };
        double amplitudeY { 0.0 };
        double phaseX { 0.0 };
        double phaseY { 0.0 };
    };

    Random m_random;
    std::vector<Component> m_components;
    double m_centreX { 200.0 };
    double m_centreY { 200.0 };
    double m_baselineX { 200.0 };
    double m_baselineY { 200.0 };
    double m_spike { 0.0 };
    double m_spikeShareY { 0.0 };
    std::uint64_t m_sample { 0 };
};

// How a packet on the line is built. Everything but WellFormed is a fault
// the receiving program must reject.
enum class PacketShape {
    WellFormed,        // "X123Y456,"
    LetterInField,     // "X1A3Y456,"
    EmptyField,        // "X123Y," or "XY456,"
    MissingStopMarker, // "X123Y456"
    LowerCaseMarker,   // "x123Y456," or "X123y456,"
};

struct Packet {
    std::string text;
    Reading reading;
    PacketShape shape { PacketShape::WellFormed };
    bool IsWellFormed() const { return shape == PacketShape::WellFormed; }
};

// "X" + three digits + "Y" + three digits + ",", zero-padded.
std::string FormatPacket(Reading);

// Turns the model's readings into packets and adds the line faults asked for.
// The faults draw on their own random sequence, so the readings are the same
// for one seed whatever faults are chosen.
class PacketGenerator {
public:
    struct Faults {
        double malformedFraction { 0.0 }; // of the packets, 0..1
        double noiseProbability { 0.0 };  // that garbage comes before a packet, 0..1
    };

    PacketGenerator(std::uint64_t seed, Faults);

    Packet NextPacket();

    // Garbage bytes to put on the line before the next packet; mostly empty.
    // Never holds an "X", so it cannot start a packet, but may hold NULs and
    // commas. After a packet without its stop marker, it never starts with a
    // comma or a digit, which would finish that packet as a well-formed one.
    std::string NextNoise();

private:
    void Malform(Packet&);

    VibrationModel m_model;
    Random m_random;
    Faults m_faults;
    bool m_lastPacketOpen { false };
};

}
