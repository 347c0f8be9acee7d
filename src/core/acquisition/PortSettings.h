#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The serial line's settings as the user chooses them, with no operating
// system behind them.
namespace ostrel::acquisition {

enum class StopBits {
    One,
    OnePointFive,
    Two,
};

enum class Parity {
    None,
    Odd,
    Even,
    Mark,
    Space,
};

// How the RTS line is driven.
enum class RtsControl {
    Off,
    On,
    Handshake,
    Toggle,
};

// How the DTR line is driven.
enum class DtrControl {
    Off,
    On,
    Handshake,
};

struct FlowControl {
    RtsControl rts { RtsControl::Off };
    DtrControl dtr { DtrControl::Off };
    // Sending waits for CTS, DSR.
    bool ctsFlow { false };
    bool dsrFlow { false };
    // XON/XOFF in each direction.
    bool xonXoffOut { false };
    bool xonXoffIn { false };

    bool operator==(const FlowControl&) const = default;
};

// The four choices of the set-up dialog's flow-control row.
enum class FlowChoice {
    Hardware,
    Software,
    None,
    Custom,
};

// Which choice the flow settings show: Custom when they match none.
FlowChoice FlowChoiceOf(const FlowControl& flow);
// Applies a choice; Custom changes nothing. DTR and DSR flow stay.
void ApplyFlowChoice(FlowControl& flow, FlowChoice choice);

inline constexpr int kCustomBaudRate = 9600;

struct PortSettings {
    std::string portName { "COM7" };
    int baudRate { 115200 };
    // The "Custom" rate: kCustomBaudRate, which the dialog cannot change.
    bool customBaudRate { false };
    int dataBits { 8 };
    StopBits stopBits { StopBits::One };
    Parity parity { Parity::None };
    bool parityCheck { false };
    FlowControl flow;

    // The rate the line runs at.
    int EffectiveBaudRate() const { return customBaudRate ? kCustomBaudRate : baudRate; }

    bool operator==(const PortSettings&) const = default;
};

// The rates the set-up dialog offers, after "Custom".
const std::vector<int>& StandardBaudRates();

// Where a port name such as "COM7" may be found on this machine, in the
// order to try: a name with a "/" is a path as it stands; otherwise
// /dev/<name>, then <runtimeDirectory>/ostrel/<name> (the per-user folder
// where the device simulator puts its link) when a runtime directory is
// given.
std::vector<std::string> DeviceCandidates(const std::string& portName, const std::string& runtimeDirectory);

// Sorts port names alphabetically without regard to case, so "COM10" comes
// before "COM2".
void SortPortNames(std::vector<std::string>& names);

}
