/*
 * Runs each row of a table of readings through TrackReading on a fresh state, then checks in turn
 * the extremes, the texts ShowExtremes hands to the fake controls, and the two resets. The stages
 * share one state, so their order matters: the resets are checked only after the extremes and
 * their texts have been compared.
 */
#include "core/model/MeasurementState.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

using namespace ostrel;

namespace {

// Readings as (X, Y); X only lowers minreading, Y only raises maxreading,
// both measured against 0 and 1024 at the start.
TEST(MeasurementState, TrackReadingMovesEachExtremeByItsOwnValue)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> readings;
        std::int32_t max, min;
    };
    // In the row with three readings the maximum goes 0, 500, 500, 800 and the minimum 1024, 300,
    // 100, 100.
    const Case cases[] = {
        { "none", {}, 0, 1024 },
        { "one", { { 120, 340 } }, 340, 120 },
        { "Y lower than X does not cross over", { { 900, 5 } }, 5, 900 },
        { "negative Y leaves the maximum at 0", { { 10, -7 } }, 0, 10 },
        { "X above 1024 leaves the minimum at 1024", { { 2000, 2000 } }, 2000, 1024 },
        { "the extremes stay where the highest and lowest took them", { { 300, 500 }, { 100, 200 }, { 400, 800 } }, 800,
            100 },
        { "32-bit limits", { { INT32_MIN, INT32_MAX } }, INT32_MAX, INT32_MIN },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::MeasurementState state;
        // Set before tracking so that the last check can show even the full reset leaves it at 1.
        state.autosavedone = 1;
        for (auto [x, y] : c.readings) {
            model::TrackReading(state, x, y);
            EXPECT_EQ(state.lastminreading, x);
            EXPECT_EQ(state.lastmaxreading, y);
        }
        EXPECT_EQ(state.maxreading, c.max);
        EXPECT_EQ(state.minreading, c.min);

        ostrel::testing::FakeControls controls;
        model::ShowExtremes(state, controls);
        EXPECT_EQ(controls.maxText, std::to_string(c.max));
        EXPECT_EQ(controls.minText, std::to_string(c.min));

        // A reset puts the extremes back and keeps the rest; the full reset
        // also puts plotcount back.
        state.plotcount = 77;
        model::ResetExtremes(state);
        EXPECT_EQ(state.maxreading, 0);
        EXPECT_EQ(state.minreading, 1024);
        EXPECT_EQ(state.plotcount, 77);
        // Moves the extremes away from 0 and 1024 again; without this the checks after the full
        // reset would pass even if it left them alone.
        model::TrackReading(state, 600, 700);
        model::ResetMeasurementState(state);
        EXPECT_EQ(state.maxreading, 0);
        EXPECT_EQ(state.minreading, 1024);
        EXPECT_EQ(state.plotcount, 10);
        EXPECT_EQ(state.autosavedone, 1);
    }
}

}
