# Widget tests of the measurement log's view, on Qt's offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(logview_tests app/LogViewTest.cpp app/LogViewFrameTest.cpp support/QtTestMain.cpp)
target_link_libraries(logview_tests PRIVATE ostrel_qt ostrel_test_support GTest::gtest Qt6::Test)
gtest_discover_tests(logview_tests TEST_PREFIX "logview." PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" DISCOVERY_TIMEOUT 60)
