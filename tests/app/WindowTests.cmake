# The main window, its dialogs and printing, on Qt's offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)

add_executable(window_tests
    app/MainWindowTest.cpp
    app/SerialWindowTest.cpp
    app/EndToEndTest.cpp
    printing/PrintingTest.cpp
    printing/CupsPrintingTest.cpp
    support/QtTestMain.cpp
)
target_compile_definitions(window_tests PRIVATE VIBSIM_PATH="$<TARGET_FILE:vibsim>")
add_dependencies(window_tests vibsim)
target_link_libraries(window_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::Test)
gtest_discover_tests(window_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60
    DISCOVERY_EXTRA_ARGS ""
)
