# Serial port tests on real kernel pseudo-terminals: the port itself and its
# Qt adapter. Test names start with "serial." so `ctest -R serial` selects
# them; the timeout turns a hung port into a failure.
find_package(Qt6 REQUIRED COMPONENTS Test)

add_executable(serial_tests
    acquisition/SerialPortTest.cpp
    acquisition/ComPortTest.cpp
    acquisition/ReaderPaceTest.cpp
    support/QtTestMain.cpp
)
target_link_libraries(serial_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::Test)
gtest_discover_tests(serial_tests
    TEST_PREFIX "serial."
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120
    DISCOVERY_TIMEOUT 60
)
