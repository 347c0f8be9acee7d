# The port set-up dialog and the choice it hands the window, on Qt's
# offscreen platform. Test names start with "setup." so `ctest -R setup`
# selects them.
find_package(Qt6 REQUIRED COMPONENTS Test)

add_executable(setup_tests
    acquisition/SetupDialogTest.cpp
    support/QtTestMain.cpp
)
target_link_libraries(setup_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::Test)
gtest_discover_tests(setup_tests TEST_PREFIX "setup." PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" DISCOVERY_TIMEOUT 60)
