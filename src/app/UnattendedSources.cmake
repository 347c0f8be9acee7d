# Guarding an unattended recording: the silence and disk watches' timers and
# the login manager's sleep inhibitor over D-Bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_sources(ostrel_qt PRIVATE
    app/SleepInhibitor.cpp app/SleepInhibitor.h
    app/UnattendedGuard.cpp app/UnattendedGuard.h
)
target_link_libraries(ostrel_qt PUBLIC Qt6::DBus)
