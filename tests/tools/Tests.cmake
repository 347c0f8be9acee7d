# vibsim, the simulated instrument: its parts, and the program on a real
# pseudo-terminal.
add_executable(vibsim_tests tools/VibsimTest.cpp)
target_link_libraries(vibsim_tests PRIVATE vibsim_parts ostrel_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(vibsim_tests PRIVATE VIBSIM_PATH="$<TARGET_FILE:vibsim>")
add_dependencies(vibsim_tests vibsim)
gtest_discover_tests(vibsim_tests TEST_PREFIX "vibsim." DISCOVERY_TIMEOUT 60)

# ostrel-vibtool: its Qt-free parts, and the program itself.
add_executable(vibtool_tests tools/VibtoolTest.cpp)
target_link_libraries(vibtool_tests PRIVATE vibtool_core ostrel_test_support GTest::gtest GTest::gtest_main)
gtest_discover_tests(vibtool_tests TEST_PREFIX "vibtool." DISCOVERY_TIMEOUT 60)
if(OSTREL_BUILD_APP)
    add_executable(vibtool_program_tests tools/VibtoolProgramTest.cpp)
    target_link_libraries(vibtool_program_tests PRIVATE ostrel_test_support GTest::gtest GTest::gtest_main)
    target_compile_definitions(vibtool_program_tests PRIVATE VIBTOOL_PATH="$<TARGET_FILE:ostrel-vibtool>")
    add_dependencies(vibtool_program_tests ostrel-vibtool)
    gtest_discover_tests(vibtool_program_tests TEST_PREFIX "vibtool." DISCOVERY_TIMEOUT 60)
endif()
