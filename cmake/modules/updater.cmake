# The updater: libarchive unpacks release packages, and the installed
# application directory carries release.json beside the program, which tells
# an installation (and a package) apart from any other folder.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(velmoa_features PUBLIC PkgConfig::LIBARCHIVE)

string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" VELMOA_PLATFORM)
set(VELMOA_RELEASE_JSON ${CMAKE_BINARY_DIR}/generated/release.json)
file(CONFIGURE OUTPUT ${VELMOA_RELEASE_JSON}
  CONTENT "{\"name\":\"Velmoa\",\"version\":\"@PROJECT_VERSION@\",\"platform\":\"@VELMOA_PLATFORM@\"}\n"
  @ONLY)
install(FILES ${VELMOA_RELEASE_JSON} DESTINATION .)
