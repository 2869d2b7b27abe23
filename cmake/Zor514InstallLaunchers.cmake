# Runs at install time (from Zor514Install.cmake): writes the menu launcher and
# the desktop entry for the prefix being installed to, both naming the
# installed ZOR514 by its full path, and installs them.
# In: CMAKE_INSTALL_PREFIX, ZOR514_SOURCE_DIR, ZOR514_STAGE_DIR, ZOR514_BINDIR,
#     ZOR514_LIBEXECDIR, ZOR514_DATADIR, ZOR514_APP_ID.

include("${CMAKE_CURRENT_LIST_DIR}/Zor514InstallPrefix.cmake")  # sets prefix
set(program "${prefix}/${ZOR514_BINDIR}/ZOR514")
# The files are written first in a folder of this destination's own, so that
# installs to different places may run at the same time.
string(MD5 destination "$ENV{DESTDIR}${prefix}")
set(stage "${ZOR514_STAGE_DIR}/${destination}")
set(launcher_dir "${prefix}/${ZOR514_LIBEXECDIR}/zor514")

# For the shell: the whole path in single quotes, each ' as '\''.
string(REPLACE "'" "'\\''" quoted "${program}")
set(ZOR514_PROGRAM "'${quoted}'")
configure_file("${ZOR514_SOURCE_DIR}/packaging/linux/zor514-menu.in"
               "${stage}/zor514-menu" @ONLY)

# For the desktop entry's Exec: the path in double quotes with \ " ` $ escaped
# by a backslash; then, as the value is a string, every backslash doubled.
set(exec "${launcher_dir}/zor514-menu")
string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(ZOR514_DESKTOP_EXEC "\"${exec}\"")
configure_file("${ZOR514_SOURCE_DIR}/packaging/linux/zor514.desktop.in"
               "${stage}/${ZOR514_APP_ID}.desktop" @ONLY)

file(INSTALL "${stage}/zor514-menu" DESTINATION "${launcher_dir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(INSTALL "${stage}/${ZOR514_APP_ID}.desktop"
     DESTINATION "${prefix}/${ZOR514_DATADIR}/applications")
