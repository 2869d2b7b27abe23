# Writes the AppStream metainfo from packaging/linux/zor514.metainfo.xml.in.
# Included by Zor514Install.cmake, and run by itself (cmake -P) by the
# packaging tests with the variables below set:
#   ZOR514_SOURCE_DIR, ZOR514_METAINFO (the file to write), ZOR514_APP_ID,
#   PROJECT_VERSION, ZOR514_RELEASE_DATE, and ZOR514_HOMEPAGE: the web address
#   the project is published at, or empty. With one, the metainfo names it
#   (<url>) and shows the README's pictures of the Linux program from its
#   docs/ folder there (<screenshots>); without one it names no address,
#   since there is none to name.
set(ZOR514_METAINFO_LINKS "")
if(ZOR514_HOMEPAGE)
  string(REGEX REPLACE "/+$" "" home "${ZOR514_HOMEPAGE}")
  string(CONCAT ZOR514_METAINFO_LINKS
    "  <url type=\"homepage\">${home}</url>\n"
    "  <screenshots>\n"
    "    <screenshot type=\"default\">\n"
    "      <caption>A later run shows the minute recorded at the previous opening</caption>\n"
    "      <image>${home}/docs/screenshot-linux-second-run.png</image>\n"
    "    </screenshot>\n"
    "    <screenshot>\n"
    "      <caption>The first run, with no record yet</caption>\n"
    "      <image>${home}/docs/screenshot-linux-first-run.png</image>\n"
    "    </screenshot>\n"
    "  </screenshots>\n")
endif()
configure_file("${ZOR514_SOURCE_DIR}/packaging/linux/zor514.metainfo.xml.in" "${ZOR514_METAINFO}" @ONLY)
