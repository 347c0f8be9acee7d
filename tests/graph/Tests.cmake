# Chart tests: the chart maths, and the chart widget on Qt's offscreen
# platform. Test names start with "chart." so `ctest -R chart` selects them.
find_package(Qt6 REQUIRED COMPONENTS Test)

add_executable(chart_tests
    ${CMAKE_CURRENT_LIST_DIR}/ChartMathTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChartWidgetTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SeriesPaintTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FramePaintTest.cpp
    support/QtTestMain.cpp
)
target_link_libraries(chart_tests PRIVATE ostrel_qt ostrel_core ostrel_test_support Qt6::Test GTest::gtest)
gtest_discover_tests(chart_tests
    TEST_PREFIX "chart."
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60
)
