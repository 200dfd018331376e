# The desktop entry and the icon, installed beside the program under share/.
# The entry's Exec line names the installed program, so it is written at
# install time, when the prefix is known.
install(FILES ${CMAKE_SOURCE_DIR}/data/com.velmoa.breathing.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(CODE "
  set(VELMOA_DESKTOP_EXEC \"\\\"\${CMAKE_INSTALL_PREFIX}/velmoa\\\"\")
  configure_file(\"${CMAKE_SOURCE_DIR}/data/com.velmoa.breathing.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/generated/com.velmoa.breathing.desktop\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/generated/com.velmoa.breathing.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
")
