# Installs Zolva where a Linux desktop finds it:
#   <prefix>/bin/zolva
#   <prefix>/share/zolva/Zolva.hlp                       (the help viewer looks in ../share/zolva)
#   <prefix>/share/applications/zolva.desktop
#   <prefix>/share/icons/hicolor/<N>x<N>/apps/zolva.png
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
