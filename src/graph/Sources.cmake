# The chart widget; its maths (ChartMath) is part of the core.
target_sources(ostrel_qt PRIVATE graph/ChartWidget.cpp graph/ChartWidget.h)
