/*
 * Converts between detailed flow settings and the dialog's single choice, and supplies baud rates,
 * device paths and sorted port names. Applying any choice but Custom and then calling FlowChoiceOf
 * gives the same choice back. Device paths are only built here, not checked for existence.
 */
#include "core/acquisition/PortSettings.h"

#include <algorithm>
#include <cctype>

namespace ostrel::acquisition {

FlowChoice FlowChoiceOf(const FlowControl& flow)
{
    // With XON/XOFF on in one direction only, both flags are false and the result is Custom.
    const bool noXonXoff = !flow.xonXoffIn && !flow.xonXoffOut;
    const bool bothXonXoff = flow.xonXoffIn && flow.xonXoffOut;
    if (flow.rts == RtsControl::Handshake && flow.ctsFlow && noXonXoff)
        return FlowChoice::Hardware;
    if (flow.rts == RtsControl::Off && !flow.ctsFlow && bothXonXoff)
        return FlowChoice::Software;
    if (flow.rts == RtsControl::Off && !flow.ctsFlow && noXonXoff)
        return FlowChoice::None;
    return FlowChoice::Custom;
}

void ApplyFlowChoice(FlowControl& flow, FlowChoice choice)
{
    switch (choice) {
    case FlowChoice::Hardware:
        flow.rts = RtsControl::Handshake;
        flow.ctsFlow = true;
        flow.xonXoffIn = flow.xonXoffOut = false;
        break;
    case FlowChoice::Software:
        flow.rts = RtsControl::Off;
        flow.ctsFlow = false;
        flow.xonXoffIn = flow.xonXoffOut = true;
        break;
    case FlowChoice::None:
        flow.rts = RtsControl::Off;
        flow.ctsFlow = false;
        flow.xonXoffIn = flow.xonXoffOut = false;
        break;
    case FlowChoice::Custom:
        break;
    }
}

const std::vector<int>& StandardBaudRates()
{
    static const std::vector<int> rates { 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600,
        115200, 128000, 256000 };
    return rates;
}

std::vector<std::string> DeviceCandidates(const std::string& portName, const std::string& runtimeDirectory)
{
    if (portName.empty())
        return {};
    if (portName.find('/') != std::string::npos)
        return { portName };
    // "COM7" with runtime directory "/run/user/1000" gives "/dev/COM7", then
    // "/run/user/1000/ostrel/COM7".
    std::vector<std::string> candidates { "/dev/" + portName };
    if (!runtimeDirectory.empty())
        candidates.push_back(runtimeDirectory + "/ostrel/" + portName);
    return candidates;
}

void SortPortNames(std::vector<std::string>& names)
{
    // The stable sort keeps names that differ only in case in their incoming order.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // The casts are needed because tolower is undefined for negative values other than
            // EOF, which a plain char may hold.
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
}

}
