#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace ostrel::testing {

// Whether the tests run under continuous integration (CI=true). There every
// real component a test needs (a pseudo-terminal, a tmpfs mount, a printer,
// an X server) must be at hand.
inline bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}

// Leaves a test that cannot get a real component it needs: on a developer's
// machine it is skipped with the reason (make test lists it at the end);
// under CI=true it fails with the reason, so that it never passes unseen.
#define OSTREL_NEEDS_REAL_COMPONENT(reason)                                                      \
    do {                                                                                         \
        if (::ostrel::testing::UnderCi())                                                        \
            GTEST_FAIL() << "CI=true, and this test cannot get what it needs: " << reason;       \
        else                                                                                     \
            GTEST_SKIP() << reason;                                                              \
    } while (false)

// Leaves a test that needs a small filesystem mounted when there is none:
// skipped with the reason, or failed under CI.
#define OSTREL_REQUIRE_MOUNTED(disk)                                                                     \
    if (!(disk).Mounted())                                                                               \
    OSTREL_NEEDS_REAL_COMPONENT((disk).Error())
