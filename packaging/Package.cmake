# `make package` (cpack): the Debian package build/ostrel-vibrations_<version>_amd64.deb
# made from everything the install() rules of the project put into the
# install tree, so the rules of any program added later join it by
# themselves. Its dependencies come from the shared libraries the programs
# link (dpkg-shlibdeps), plus Qt's translations for the standard dialogs.
# It recommends Qt's Wayland platform, so on a Wayland desktop the window is
# a native client; without it the program runs through XWayland. The
# publisher's systemd user unit comes from packaging/CMakeLists.txt.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-vibrations)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Ostrel Vibrations developers")
set(CPACK_PACKAGE_CONTACT "${OSTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vibration recorder for a serial measuring instrument")
set(CPACK_PACKAGE_DESCRIPTION "Ostrel Vibrations records the readings a vibration measuring instrument
sends on a serial line (115200 baud, 8N1): it logs each reading with the time
of day and a running number, draws a live line graph, shows the extremes,
saves and loads measurement files, saves by itself every hour, keeps a
journal that survives a crash and prints the graph with remarks.

The package also holds ostrel-vibtool, which exports, summarises, draws
and checks the measurement files, raises alarms and publishes the readings
to an MQTT broker (with a systemd user unit to run it unattended), and
ostrel-vibsim, a simulated instrument on a pseudo-terminal for trying the
recorder without one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OSTREL_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

include(CPack)
