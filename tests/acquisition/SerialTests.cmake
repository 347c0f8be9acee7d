# Serial port tests on real kernel pseudo-terminals: the port itself and its
# Qt adapter. Test names start with "serial." so `ctest -R serial` selects
# them; the timeout turns a hung port into a failure.
find_package(Qt6 REQUIRED COMPONENTS Test)

add_executable(serial_tests
    acquisition/SerialPortTest.cpp
    acquisition/ComPortTest.cpp
    acquisition/RuntimeFolderTest.cpp
    acquisition/ReaderPaceTest.cpp
    support/QtTestMain.cpp
)
target_link_libraries(serial_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::Test)

# Opens a port by name as the program does, in a process of its own, so that
# it can run as another user.
add_executable(port_probe acquisition/PortProbe.cpp)
target_link_libraries(port_probe PRIVATE ostrel_core)
target_compile_definitions(serial_tests PRIVATE VIBSIM_PATH="$<TARGET_FILE:vibsim>"
    PORT_PROBE_PATH="$<TARGET_FILE:port_probe>")
add_dependencies(serial_tests vibsim port_probe)
gtest_discover_tests(serial_tests
    TEST_PREFIX "serial."
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120
    DISCOVERY_TIMEOUT 60
)
