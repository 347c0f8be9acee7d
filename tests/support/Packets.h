#pragma once

#include "core/measurement/PacketHandler.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ostrel::testing {

// Handles a packet the test means to be good: a rejection fails the test.
inline measurement::HourlySaveResult HandleGoodPacket(model::Context& context, std::string_view packet)
{
    const auto handled = measurement::HandlePacket(context, packet);
    if (!handled) {
        ADD_FAILURE() << "packet '" << packet << "' rejected: " << handled.GetError().message;
        return measurement::HourlySaveResult::NotDue;
    }
    return *handled;
}

}
