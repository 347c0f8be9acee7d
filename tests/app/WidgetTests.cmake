# Widget tests of the window's controls.

# The numeric field and the port-state lamp, on Qt's offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(control_tests
    support/QtTestMain.cpp
    app/NumericEditTest.cpp
    app/LedTest.cpp
)
target_link_libraries(control_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::Test)
# The prefix lets "ctest -R control" pick these tests out.
gtest_discover_tests(control_tests TEST_PREFIX "control." PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" DISCOVERY_TIMEOUT 60)
