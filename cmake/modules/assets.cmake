# The pages' build output becomes the compiled-in asset table.
#
#   ui/ + scripts/page-media  --(scripts/build-pages.sh)-->  <build>/dist
#   <build>/dist  --(velmoa_asset_pack)-->  embedded_assets.S + embedded_assets.cpp
#
# The packer keeps every compressed file in <build>/asset-cache under a name
# derived from its content, so only changed files are compressed again, and it
# rewrites its outputs only when they change, so an unchanged table compiles
# and links nothing. The compressed bytes reach the program through .incbin.
# (the root project enables ASM: the table reaches the program through .incbin)

add_executable(velmoa_asset_pack ${CMAKE_SOURCE_DIR}/tools/asset_pack/asset_pack.cpp)
target_link_libraries(velmoa_asset_pack PRIVATE velmoa_util PkgConfig::BROTLI Threads::Threads)

set(VELMOA_PAGES_DIST ${CMAKE_BINARY_DIR}/dist)
set(VELMOA_PAGES_MEDIA ${CMAKE_BINARY_DIR}/page-media)
set(VELMOA_ASSET_CACHE ${CMAKE_BINARY_DIR}/asset-cache)
set(VELMOA_ASSET_REPORT ${CMAKE_BINARY_DIR}/asset-report.tsv)
set(_pages_stamp ${CMAKE_BINARY_DIR}/pages.stamp)
# The build settings the pages carry; the file changes only with a value, and
# a change builds the pages again.
set(_pages_settings ${CMAKE_BINARY_DIR}/pages-settings.txt)
file(CONFIGURE OUTPUT ${_pages_settings} CONTENT "VELMOA_FEEDBACK_URL=${VELMOA_FEEDBACK_URL}\n")

file(GLOB_RECURSE _pages_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/*
  ${CMAKE_SOURCE_DIR}/scripts/page-media/*.py)
add_custom_command(
  OUTPUT ${_pages_stamp}
  COMMAND ${CMAKE_COMMAND} -E env VELMOA_FEEDBACK_URL=${VELMOA_FEEDBACK_URL}
    bash ${CMAKE_SOURCE_DIR}/scripts/build-pages.sh ${VELMOA_PAGES_DIST} ${VELMOA_PAGES_MEDIA}
  COMMAND ${CMAKE_COMMAND} -E touch ${_pages_stamp}
  DEPENDS ${_pages_sources} ${_pages_settings}
    ${CMAKE_SOURCE_DIR}/scripts/build-pages.sh
    ${CMAKE_SOURCE_DIR}/ui/index.html
    ${CMAKE_SOURCE_DIR}/ui/vite.config.js
    ${CMAKE_SOURCE_DIR}/ui/package.json
    ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  COMMENT "Building the pages"
  VERBATIM)

set(_assets_cpp ${VELMOA_GENERATED_DIR}/embedded_assets.cpp)
set(_assets_asm ${VELMOA_GENERATED_DIR}/embedded_assets.S)
add_custom_command(
  OUTPUT ${_assets_cpp} ${_assets_asm}
  COMMAND velmoa_asset_pack --dist ${VELMOA_PAGES_DIST} --cache ${VELMOA_ASSET_CACHE}
    --cpp ${_assets_cpp} --asm ${_assets_asm} --report ${VELMOA_ASSET_REPORT}
  DEPENDS velmoa_asset_pack ${_pages_stamp}
  COMMENT "Packing the pages into the asset table"
  VERBATIM)

# A library of its own, linked after the start that uses it: the layers'
# own sources compile while the pages are still being built.
add_library(velmoa_assets STATIC ${_assets_cpp} ${_assets_asm})
target_link_libraries(velmoa_assets PRIVATE velmoa_page)
target_link_libraries(velmoa_main INTERFACE velmoa_assets)
