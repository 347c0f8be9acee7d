# vibsim, the simulated instrument: its parts, and the program on a real
# pseudo-terminal.
add_executable(vibsim_tests tools/VibsimTest.cpp)
target_link_libraries(vibsim_tests PRIVATE vibsim_parts ostrel_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(vibsim_tests PRIVATE VIBSIM_PATH="$<TARGET_FILE:vibsim>")
add_dependencies(vibsim_tests vibsim)
gtest_discover_tests(vibsim_tests TEST_PREFIX "vibsim." DISCOVERY_TIMEOUT 60)
