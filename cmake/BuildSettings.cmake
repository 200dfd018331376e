# The maker's values. Each is a build setting with a harmless placeholder; a
# release build passes the real ones with -D. None of them appears literally in
# a source file.
set(VELMOA_UPDATE_ENDPOINT "https://updates.velmoa.invalid/latest.json" CACHE STRING
    "HTTPS address of the release manifest; its path is /latest.json")
set(VELMOA_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzM4MTQyRDE2OTc2OUJCMwpSV1N6bTNacDBVS0JNOUMyUFovaFozMzFoUndJa3ZYS2x5T2FpN3gzQlJXNExZVXJXTDdScVhvTwo="
    CACHE STRING "minisign public key file, base64 (152 characters)")
set(VELMOA_WEBSITE_DOMAIN "velmoa.invalid" CACHE STRING "product website domain named in the update failure message")
set(VELMOA_FEEDBACK_URL "https://velmoa.invalid/talk" CACHE STRING "the maker's feedback page; its path is /talk")
set(VELMOA_ANALYTICS_BASE "https://analytics.velmoa.invalid" CACHE STRING "base address of the analytics service")
set(VELMOA_ANALYTICS_KEY "phc_placeholder_project_key" CACHE STRING "analytics project key")
set(VELMOA_WEB_ACCELERATION "auto" CACHE STRING
    "web view compositing with OpenGL: auto (off where OpenGL is only emulated), off or on")

# Values that must parse are checked here, when the program is built.
if(NOT VELMOA_UPDATE_ENDPOINT MATCHES "^https://[^/]+/latest\\.json$")
  message(FATAL_ERROR "VELMOA_UPDATE_ENDPOINT must be an https address whose path is /latest.json")
endif()
string(LENGTH "${VELMOA_UPDATE_PUBKEY}" _pk_len)
if(NOT _pk_len EQUAL 152 OR NOT VELMOA_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELMOA_UPDATE_PUBKEY must be 152 base64 characters")
endif()
if(NOT VELMOA_FEEDBACK_URL MATCHES "^https://[^/]+/talk$")
  message(FATAL_ERROR "VELMOA_FEEDBACK_URL must be an https address whose path is /talk")
endif()
if(NOT VELMOA_WEB_ACCELERATION MATCHES "^(auto|off|on)$")
  message(FATAL_ERROR "VELMOA_WEB_ACCELERATION must be auto, off or on")
endif()
if(NOT VELMOA_ANALYTICS_BASE MATCHES "^https://[^/]+$")
  message(FATAL_ERROR "VELMOA_ANALYTICS_BASE must be an https origin without a path")
endif()

# The analytics key is stored split in two halves, XOR-masked, so the program's
# data never holds a whole copy of it.
string(LENGTH "${VELMOA_ANALYTICS_KEY}" _key_len)
string(RANDOM LENGTH ${_key_len} RANDOM_SEED 20261216 _mask)
set(VELMOA_ANALYTICS_KEY_MASKED "")
set(VELMOA_ANALYTICS_KEY_MASK "")
math(EXPR _last "${_key_len} - 1")
foreach(i RANGE ${_last})
  string(SUBSTRING "${VELMOA_ANALYTICS_KEY}" ${i} 1 _c)
  string(SUBSTRING "${_mask}" ${i} 1 _m)
  string(HEX "${_c}" _ch)
  string(HEX "${_m}" _mh)
  math(EXPR _x "0x${_ch} ^ 0x${_mh}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND VELMOA_ANALYTICS_KEY_MASKED "${_x},")
  string(APPEND VELMOA_ANALYTICS_KEY_MASK "0x${_mh},")
endforeach()

# The version has one source, the project() line; the pages' package carries
# the same number and is checked against it.
file(READ ${CMAKE_SOURCE_DIR}/ui/package.json _pages_package)
string(JSON _pages_version ERROR_VARIABLE _pages_version_error GET "${_pages_package}" version)
if(NOT _pages_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json has version ${_pages_version}, the project ${PROJECT_VERSION}: make them the same")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/package.json)

set(VELMOA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${VELMOA_GENERATED_DIR}/build_settings.h @ONLY)
