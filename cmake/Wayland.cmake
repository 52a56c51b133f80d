# Client glue of the data-control protocol (the Wayland clipboard), generated from its XML
# with wayland-scanner. Debian 12 packages no wlr-protocols, so the XML lives in the tree.

set(ORLUNE_WLR_XML ${PROJECT_SOURCE_DIR}/src/platform/linux/wayland/wlr-data-control-unstable-v1.xml)
set(ORLUNE_WL_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/wayland)
add_custom_command(
  OUTPUT ${ORLUNE_WL_DIR}/wlr-data-control-client.h ${ORLUNE_WL_DIR}/wlr-data-control.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORLUNE_WL_DIR}
  COMMAND ${WAYLAND_SCANNER} client-header ${ORLUNE_WLR_XML}
          ${ORLUNE_WL_DIR}/wlr-data-control-client.h
  COMMAND ${WAYLAND_SCANNER} private-code ${ORLUNE_WLR_XML} ${ORLUNE_WL_DIR}/wlr-data-control.c
  DEPENDS ${ORLUNE_WLR_XML}
  COMMENT "Generating the data-control protocol glue"
  VERBATIM)

add_library(orlune_wayland_glue OBJECT ${ORLUNE_WL_DIR}/wlr-data-control.c
  ${ORLUNE_WL_DIR}/wlr-data-control-client.h)
target_link_libraries(orlune_wayland_glue PRIVATE PkgConfig::WAYLAND)
target_sources(orlune_linux PRIVATE $<TARGET_OBJECTS:orlune_wayland_glue>)
target_link_libraries(orlune_linux PUBLIC PkgConfig::WAYLAND)
target_include_directories(orlune_linux PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
