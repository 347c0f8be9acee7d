# The serial port's Qt adapter; the port itself is in the core.
target_sources(ostrel_qt PRIVATE
    acquisition/ComPort.cpp acquisition/ComPort.h
)
