#pragma once

#include "core/acquisition/PortSettings.h"

#include <array>
#include <string>

// What the user chose in the port set-up dialog, and how the window applies
// it to the port one row at a time.
namespace ostrel::acquisition {

// The set-up dialog's rows, top to bottom.
enum class SetupRow {
    Port,
    BaudRate,
    DataBits,
    StopBits,
    Parity,
    FlowControl,
};

// The order in which the window applies the rows: the dialog's own order.
// The window stops after Port when the port will not reopen under its new
// name.
inline constexpr std::array<SetupRow, 6> kSetupRowOrder {
    SetupRow::Port,
    SetupRow::BaudRate,
    SetupRow::DataBits,
    SetupRow::StopBits,
    SetupRow::Parity,
    SetupRow::FlowControl,
};

// One value a row. A row left without a selection carries what the settings
// held, except the port row, which then carries an empty name.
struct SetupChoice {
    std::string portName;
    // "Custom": the fixed custom rate; baudRate is then not applied.
    bool customBaudRate { false };
    int baudRate { 115200 };
    int dataBits { 8 };
    StopBits stopBits { StopBits::One };
    Parity parity { Parity::None };
    // Custom leaves the flow settings as they are.
    FlowChoice flow { FlowChoice::Custom };

    bool operator==(const SetupChoice&) const = default;
};

// The choice that changes nothing: every row as the settings hold it.
SetupChoice ChoiceOf(const PortSettings& settings);

// Applies one row of the choice. Nothing outside that row changes: the
// parity check, DTR control and DSR flow are never touched.
void ApplyRow(PortSettings& settings, const SetupChoice& choice, SetupRow row);

// The settings after applying the rows from Port down to upTo, in order.
PortSettings ApplyRows(const PortSettings& current, const SetupChoice& choice,
    SetupRow upTo = SetupRow::FlowControl);

}
