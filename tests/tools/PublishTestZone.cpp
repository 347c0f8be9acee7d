// Every publish test reads local times as UTC, so that the moments and
// timestamps they expect are the same on any machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class UtcZone : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
[[maybe_unused]] ::testing::Environment* const g_zone = ::testing::AddGlobalTestEnvironment(new UtcZone);

}
