# Client glue of the two data-control protocols (the Wayland clipboard): the wlr one and its
# successor under the ext namespace, generated from their XML with wayland-scanner. Debian 12
# packages neither in a usable form, so the XML lives in the tree.

set(ORLUNE_WL_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/wayland)
set(ORLUNE_WL_GLUE)
foreach(protocol wlr-data-control-unstable-v1 ext-data-control-v1)
  set(xml ${PROJECT_SOURCE_DIR}/src/platform/linux/wayland/${protocol}.xml)
  add_custom_command(
    OUTPUT ${ORLUNE_WL_DIR}/${protocol}-client.h ${ORLUNE_WL_DIR}/${protocol}.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORLUNE_WL_DIR}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${ORLUNE_WL_DIR}/${protocol}-client.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${ORLUNE_WL_DIR}/${protocol}.c
    DEPENDS ${xml}
    COMMENT "Generating the ${protocol} protocol glue"
    VERBATIM)
  list(APPEND ORLUNE_WL_GLUE ${ORLUNE_WL_DIR}/${protocol}.c ${ORLUNE_WL_DIR}/${protocol}-client.h)
endforeach()

add_library(orlune_wayland_glue OBJECT ${ORLUNE_WL_GLUE})
target_link_libraries(orlune_wayland_glue PRIVATE PkgConfig::WAYLAND)
target_sources(orlune_linux PRIVATE $<TARGET_OBJECTS:orlune_wayland_glue>)
target_link_libraries(orlune_linux PUBLIC PkgConfig::WAYLAND)
target_include_directories(orlune_linux PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
