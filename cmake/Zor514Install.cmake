# What `cmake --install` and `cpack` deliver.
#   Linux:   bin/ZOR514; libexec/zor514/zor514-menu, the launcher the menu entry
#            starts (it starts ZOR514 in the user's configuration folder);
#            share/applications/<app id>.desktop; the icon in the hicolor sizes of
#            resources/icons/ and as SVG; share/metainfo/<app id>.metainfo.xml;
#            share/man/man1/ZOR514.1.gz; share/doc/zor514/copyright (LICENSE),
#            changelog.gz and README (the user's guide the manual page names).
#            The target `uninstall` removes an install again.
#            `cpack -G DEB` makes zor514_<version>_<arch>.deb of these under /usr.
#   Windows: a ZIP (cpack) holding ZOR514.exe, README.txt and LICENSE.txt, named
#            with the project version, which is also the exe's VERSIONINFO.
# With SOURCE_DATE_EPOCH set, every file in the ZIP and the .deb carries that
# time, so the packages of the same sources are the same bytes.
if(NOT TARGET ZOR514)
  return()
endif()

include(GNUInstallDirs)

# The release these packages describe (AppStream and the Debian changelog).
set(ZOR514_RELEASE_DATE "2026-12-20")
set(ZOR514_RELEASE_DATE_RFC2822 "Sun, 20 Dec 2026 00:00:00 +0000")

set(CPACK_PACKAGE_NAME ZOR514)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "ZOR514 contributors")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# Gives the staged files the time of SOURCE_DATE_EPOCH before they are packed.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/Zor514PackageTimes.cmake")

if(WIN32)
  install(TARGETS ZOR514 RUNTIME DESTINATION .)
  # The readme's heading, underlined to its length.
  set(ZOR514_README_HEADING "ZOR514 ${PROJECT_VERSION}")
  string(LENGTH "${ZOR514_README_HEADING}" length)
  string(REPEAT "=" ${length} ZOR514_README_UNDERLINE)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in"
                 "${PROJECT_BINARY_DIR}/packaging/README.txt" @ONLY NEWLINE_STYLE CRLF)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_BINARY_DIR}/packaging/LICENSE.txt"
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/README.txt"
                "${PROJECT_BINARY_DIR}/packaging/LICENSE.txt" DESTINATION .)

  # The release exe is linked stripped; strip would only give it a time stamp.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "ZOR514-${PROJECT_VERSION}-win64")
  include(CPack)
  return()
endif()

# Linux. The desktop files are named by the application's reverse-DNS id.
set(ZOR514_APP_ID "org.zor514.zor514" CACHE STRING "AppStream id: names the desktop entry and metainfo")
set(ZOR514_MAINTAINER "ZOR514 contributors <zor514@example.org>" CACHE STRING
    "Maintainer of the .deb: name <address>")
set(ZOR514_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/zor514")
set(packaging "${PROJECT_BINARY_DIR}/packaging")

# A prefix the desktop entry cannot name is refused before anything is installed.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/Zor514InstallPrefix.cmake\")")
install(TARGETS ZOR514 RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A stripped install (--strip, the .deb) also drops the compilers' version
# notes (.comment), which strip keeps and nothing reads, as Debian's own
# packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ZOR514\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"objcopy could not remove the .comment section of bin/ZOR514\")
    endif()
  endif()")

# The launcher and the desktop entry name the installed program by its full
# path, so they are written at install time, when the prefix is known (also
# one given to `cmake --install --prefix`).
install(CODE "
  set(ZOR514_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(ZOR514_STAGE_DIR \"${packaging}/install-time\")
  set(ZOR514_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZOR514_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(ZOR514_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(ZOR514_APP_ID \"${ZOR514_APP_ID}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/Zor514InstallLaunchers.cmake\")")

# Every square PNG of the icon, by the size its name carries (16, 16x16 ...).
file(GLOB ZOR514_ICON_PNGS "${PROJECT_SOURCE_DIR}/resources/icons/*.png")
foreach(png IN LISTS ZOR514_ICON_PNGS)
  get_filename_component(stem "${png}" NAME_WE)
  if(stem MATCHES "([0-9]+)(x[0-9]+)?$")
    set(size "${CMAKE_MATCH_1}")
    install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME zor514.png)
  endif()
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/zor514.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

set(ZOR514_HOMEPAGE "" CACHE STRING
    "The web address the project is published at, for the AppStream metainfo (empty: none)")
set(ZOR514_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(ZOR514_METAINFO "${packaging}/${ZOR514_APP_ID}.metainfo.xml")
include(Zor514Metainfo)
install(FILES "${packaging}/${ZOR514_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The manual page, the licence and the changelog; the two texts compressed as
# Debian wants them (no name or time in the gzip header, so the same text
# gives the same bytes).
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/ZOR514.1.in" "${packaging}/ZOR514.1" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in" "${packaging}/changelog" @ONLY)
foreach(text ZOR514.1 changelog)
  add_custom_command(OUTPUT "${packaging}/${text}.gz"
                     COMMAND gzip -n -9 -c ${text} > ${text}.gz
                     DEPENDS "${packaging}/${text}"
                     WORKING_DIRECTORY "${packaging}" VERBATIM)
endforeach()
add_custom_target(zor514_packaging_texts ALL DEPENDS "${packaging}/ZOR514.1.gz" "${packaging}/changelog.gz")
install(FILES "${packaging}/ZOR514.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${ZOR514_DOCDIR}" RENAME copyright)
install(FILES "${packaging}/changelog.gz" DESTINATION "${ZOR514_DOCDIR}")
# What a user of the installed program reads: the manual page points to it.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/README" DESTINATION "${ZOR514_DOCDIR}")

# `cmake --build <build> --target uninstall`: removes what the last install
# from this build put in place, and the folders that leaves empty.
add_custom_target(uninstall
                  COMMAND sh "${PROJECT_SOURCE_DIR}/packaging/linux/uninstall.sh"
                          "${PROJECT_BINARY_DIR}/install_manifest.txt" "${CMAKE_INSTALL_BINDIR}"
                  VERBATIM)

# The .deb: `cpack -G DEB` in a release build.
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON) # the launcher must name /usr/bin, not CPack's staging folder
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_NAME zor514)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOR514_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    # CPack indents the lines after the first (the synopsis).
    "remembers the minute it was last opened and where its window stood
ZOR514 is a small window that remembers, from one run to the next, the
minute of the hour at which it was last opened and where its window stood.
At start it shows the minute of this opening and the one recorded last
time, and puts its window back where it was; at close it records both in
the plain text file ZOR514ini.txt.")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
