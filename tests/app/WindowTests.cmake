# The main window, its dialogs and printing, on Qt's offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)

add_executable(window_tests
    app/MainWindowTest.cpp
    app/SerialWindowTest.cpp
    app/EndToEndTest.cpp
    app/JournalWindowTest.cpp
    app/TranslationsTest.cpp
    app/RealDialogsTest.cpp
    app/WindowManagerTest.cpp
    printing/PrintingTest.cpp
    printing/CupsPrintingTest.cpp
    support/QtTestMain.cpp
)
# The window recording on its own, to be killed by a test.
add_executable(recorder_process app/RecorderProcess.cpp)
target_link_libraries(recorder_process PRIVATE ostrel_qt ostrel_test_support)

target_compile_definitions(window_tests PRIVATE VIBSIM_PATH="$<TARGET_FILE:vibsim>"
    RECORDER_PATH="$<TARGET_FILE:recorder_process>" PROGRAM_PATH="$<TARGET_FILE:ostrel-vibrations>")
add_dependencies(window_tests vibsim recorder_process ostrel-vibrations)
target_link_libraries(window_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::Test)
gtest_discover_tests(window_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60
    DISCOVERY_EXTRA_ARGS ""
)
