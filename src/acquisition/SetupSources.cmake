# The port set-up dialog, and the choice it hands the window.
target_sources(ostrel_qt PRIVATE acquisition/SetupDialog.cpp acquisition/SetupDialog.h)
