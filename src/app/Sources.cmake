# Window and control sources of the Qt layer.

# The window's own controls: the numeric field with its up-and-down button and
# the port-state lamp.
target_sources(ostrel_qt PRIVATE
    app/NumericEdit.cpp
    app/NumericEdit.h
    app/Led.cpp
    app/Led.h
)

# The main window, its dialogs and start-up.
target_sources(ostrel_qt PRIVATE
    app/MainWindow.cpp app/MainWindow.h
    app/QtTranslations.cpp app/QtTranslations.h
    app/RegionalSettings.cpp app/RegionalSettings.h
    app/TerminationSignals.cpp app/TerminationSignals.h
    app/TextViewList.cpp app/TextViewList.h
    app/WindowDialogs.cpp app/WindowDialogs.h
    app/WindowFont.cpp app/WindowFont.h
)
