# What `cmake --install` and `cpack` deliver.
#   Linux:   bin/ZOR514, share/applications/zor514.desktop and the icon in
#            the hicolor sizes of resources/icons/ (share/icons/hicolor/NxN/apps/zor514.png).
#   Windows: a ZIP (cpack) holding ZOR514.exe and README.txt, named with the
#            project version, which is also the exe's VERSIONINFO.
if(NOT TARGET ZOR514)
  return()
endif()

include(GNUInstallDirs)

if(WIN32)
  install(TARGETS ZOR514 RUNTIME DESTINATION .)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in"
                 "${PROJECT_BINARY_DIR}/packaging/README.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/README.txt" DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME ZOR514)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_FILE_NAME "ZOR514-${PROJECT_VERSION}-win64")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
else()
  install(TARGETS ZOR514 RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/zor514.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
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
endif()
