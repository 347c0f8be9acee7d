/*
 * Converts between port settings and the dialog's choice, and writes a choice back one row at a
 * time. ApplyRows repeats ApplyRow along kSetupRowOrder on its own copy, so the caller's settings
 * stay as they were.
 */
#include "core/acquisition/SetupChoice.h"

namespace ostrel::acquisition {

SetupChoice ChoiceOf(const PortSettings& settings)
{
    return SetupChoice {
        .portName = settings.portName,
        .customBaudRate = settings.customBaudRate,
        .baudRate = settings.baudRate,
        .dataBits = settings.dataBits,
        .stopBits = settings.stopBits,
        .parity = settings.parity,
        .flow = FlowChoiceOf(settings.flow),
    };
}

void ApplyRow(PortSettings& settings, const SetupChoice& choice, SetupRow row)
{
    // Each case writes only its own row's fields, which lets a caller compare the settings before
    // and after a row to see whether it changed anything.
    switch (row) {
    case SetupRow::Port:
        settings.portName = choice.portName;
        break;
    case SetupRow::BaudRate:
        // The custom rate is fixed; the standard rate it replaces is kept
        // for when the user picks a standard one again.
        settings.customBaudRate = choice.customBaudRate;
        if (!choice.customBaudRate)
            settings.baudRate = choice.baudRate;
        break;
    case SetupRow::DataBits:
        settings.dataBits = choice.dataBits;
        break;
    case SetupRow::StopBits:
        settings.stopBits = choice.stopBits;
        break;
    case SetupRow::Parity:
        settings.parity = choice.parity;
        break;
    case SetupRow::FlowControl:
        ApplyFlowChoice(settings.flow, choice.flow);
        break;
    }
}

PortSettings ApplyRows(const PortSettings& current, const SetupChoice& choice, SetupRow upTo)
{
    PortSettings settings = current;
    for (SetupRow row : kSetupRowOrder) {
        ApplyRow(settings, choice, row);
        // Tested after the row is applied, so upTo itself is included: BaudRate applies Port and
        // BaudRate and leaves the framing and flow as they were.
        if (row == upTo)
            break;
    }
    return settings;
}

}
