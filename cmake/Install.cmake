# Installs Zolva where a Linux desktop finds it:
#   <prefix>/bin/zolva
#   <prefix>/share/zolva/Zolva.hlp                       (the help viewer looks in ../share/zolva)
#   <prefix>/share/applications/zolva.desktop
#   <prefix>/share/icons/hicolor/<N>x<N>/apps/zolva.png
#   <prefix>/share/mime/packages/zolva.xml, <prefix>/share/metainfo/org.zolva.zolva.metainfo.xml
# The folders are fixed rather than taken from GNUInstallDirs: the program finds its help
# file relative to its own executable, so bin/ and share/ must stay siblings.

install(TARGETS zolva RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/resources/Zolva.hlp DESTINATION share/zolva)
install(FILES ${CMAKE_SOURCE_DIR}/resources/zolva.desktop DESTINATION share/applications)

# One icon per size we ship; the size is in the file's name (zolva-icon-48.png).
file(GLOB ZOLVA_ICONS ${CMAKE_SOURCE_DIR}/resources/zolva-icon-*.png)
foreach(icon ${ZOLVA_ICONS})
  get_filename_component(icon_name ${icon} NAME)
  if(icon_name MATCHES "^zolva-icon-([0-9]+)\\.png$")
    set(size ${CMAKE_MATCH_1})
    install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME zolva.png)
  endif()
endforeach()

# The file association: the document type (shared-mime-info), the software centre's entry
# (AppStream), and the desktop's caches brought up to date when their tools are there.
#   <prefix>/share/mime/packages/zolva.xml
#   <prefix>/share/metainfo/org.zolva.zolva.metainfo.xml
set(ZOLVA_APP_ID org.zolva.zolva)
set(ZOLVA_RELEASE_DATE 2026-12-21)
set(ZOLVA_SCREENSHOTS_URL "https://example.org/zolva/docs" CACHE STRING
    "Where the pictures of docs/ are published, for the AppStream screenshots")
configure_file(${CMAKE_SOURCE_DIR}/resources/zolva.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${ZOLVA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/resources/zolva-mime.xml DESTINATION share/mime/packages
        RENAME zolva.xml)
install(FILES ${CMAKE_BINARY_DIR}/${ZOLVA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
# A staged install (DESTDIR, for a package) leaves the caches to the package's own triggers.
install(CODE [[
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  # Each cache tool, where present, refreshes its folder of the prefix.
  foreach(tool_and_dir "update-mime-database;mime" "update-desktop-database;applications")
    list(GET tool_and_dir 0 tool)
    list(GET tool_and_dir 1 dir)
    find_program(ZOLVA_TOOL_${dir} ${tool})
    if(ZOLVA_TOOL_${dir})
      execute_process(COMMAND ${ZOLVA_TOOL_${dir}} "${CMAKE_INSTALL_PREFIX}/share/${dir}"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(WARNING "${tool} failed (${rc})")
      endif()
    endif()
  endforeach()
]])
