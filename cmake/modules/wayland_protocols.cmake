# The Wayland protocols that the desktop facilities speak, as client code
# made by wayland-scanner at build time from the protocols' descriptions:
# Debian's wayland-protocols and plasma-wayland-protocols, and the wlroots
# foreign-toplevel protocol, which no Debian package carries, from
# src/platform/linux/wayland/protocols.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(WAYLAND_SCANNER_PROGRAM wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS ${WAYLAND_SCANNER_PROGRAM} REQUIRED)
find_path(PLASMA_WAYLAND_PROTOCOLS_DIR idle.xml
          PATHS /usr/share/plasma-wayland-protocols REQUIRED NO_DEFAULT_PATH)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols not found: install wayland-protocols")
endif()

set(velmoa_wayland_out ${CMAKE_BINARY_DIR}/generated/wayland)
file(MAKE_DIRECTORY ${velmoa_wayland_out})

# velmoa_wayland_protocol(NAME XML): NAME-client.h and NAME-protocol.c.
function(velmoa_wayland_protocol name xml)
  set(header ${velmoa_wayland_out}/${name}-client.h)
  set(code ${velmoa_wayland_out}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  # The library is defined in src/: it compiles the code, and a target of
  # this folder makes the files first.
  set_source_files_properties(${header} ${code} DIRECTORY ${CMAKE_SOURCE_DIR}/src PROPERTIES GENERATED TRUE)
  target_sources(velmoa_linux PRIVATE ${code})
  set_property(GLOBAL APPEND PROPERTY VELMOA_WAYLAND_FILES ${header} ${code})
endfunction()

velmoa_wayland_protocol(ext-idle-notify-v1
  ${WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml)
velmoa_wayland_protocol(kde-idle ${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml)
velmoa_wayland_protocol(wlr-foreign-toplevel-management-unstable-v1
  ${CMAKE_SOURCE_DIR}/src/platform/linux/wayland/protocols/wlr-foreign-toplevel-management-unstable-v1.xml)

get_property(velmoa_wayland_files GLOBAL PROPERTY VELMOA_WAYLAND_FILES)
add_custom_target(velmoa_wayland_protocols DEPENDS ${velmoa_wayland_files})
add_dependencies(velmoa_linux velmoa_wayland_protocols)
target_include_directories(velmoa_linux PRIVATE ${velmoa_wayland_out})
target_link_libraries(velmoa_linux PUBLIC PkgConfig::WAYLAND)
