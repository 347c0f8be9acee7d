#pragma once

#include <cstdint>

// The day the publish tests record on, worked out by hand: 2026-12-14
// 00:00:00 UTC, 20,801 days after 1970-01-01. Every publish test reads local
// times as UTC (PublishTestZone.cpp).
namespace ostrel::testing {

inline constexpr std::int64_t kDecember14 = 1'797'206'400;
inline constexpr std::int64_t kDay14 = 20'801;

}
