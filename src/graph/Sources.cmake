# The chart widget; its maths (ChartMath) is part of the core. The frame
# clock paces the repaints of the window's chart and log view.
target_sources(ostrel_qt PRIVATE
    graph/ChartWidget.cpp graph/ChartWidget.h
    graph/FrameClock.cpp graph/FrameClock.h
)
