# Guarding an unattended recording: the sleep inhibitor against a login
# manager played on a private D-Bus, and the window's notices on a
# pseudo-terminal.
find_package(Qt6 REQUIRED COMPONENTS DBus Test)
add_executable(unattended_tests
    app/SleepInhibitorTest.cpp
    app/UnattendedWindowTest.cpp
    support/QtTestMain.cpp
)
target_link_libraries(unattended_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::DBus Qt6::Test)
gtest_discover_tests(unattended_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60
)
