# Runs at install time: sets `prefix` to the absolute install prefix, and
# stops the install with a message when a desktop entry could not name a
# program under it. Included by the first install step, before anything is
# installed, and by Zor514InstallLaunchers.cmake, which writes the entry.
# In: CMAKE_INSTALL_PREFIX.

# A relative prefix is taken from the folder `cmake --install` runs in.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# Desktops cannot start a program whose path holds a line break or a %
# (they read % as the start of a field code, also where it is written %%);
# and CMake lists the installed files in install_manifest.txt with each ; as
# a line break, so such an install could not be removed by its manifest.
if(prefix MATCHES "[\r\n%;]")
  message(FATAL_ERROR "The install prefix '${prefix}' holds a line break, a % or a ;: "
                      "a desktop entry cannot name a program there, or the install could "
                      "not be removed again. Nothing was installed.")
endif()
