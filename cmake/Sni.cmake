# Introspection data of the StatusNotifierItem interface, generated from its XML with
# gdbus-codegen. The item's handlers are written by hand in src/platform/linux.

set(ORLUNE_SNI_XML ${PROJECT_SOURCE_DIR}/src/platform/linux/sni/org.kde.StatusNotifierItem.xml)
set(ORLUNE_SNI_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/dbus)
add_custom_command(
  OUTPUT ${ORLUNE_SNI_DIR}/sni_interface.h ${ORLUNE_SNI_DIR}/sni_interface.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORLUNE_SNI_DIR}
  COMMAND ${GDBUS_CODEGEN} --pragma-once --interface-info-header
          --output ${ORLUNE_SNI_DIR}/sni_interface.h ${ORLUNE_SNI_XML}
  COMMAND ${GDBUS_CODEGEN} --interface-info-body
          --output ${ORLUNE_SNI_DIR}/sni_interface.c ${ORLUNE_SNI_XML}
  DEPENDS ${ORLUNE_SNI_XML}
  COMMENT "Generating StatusNotifierItem introspection data"
  VERBATIM)

# Generated C, built apart from the project's C++ warning set.
add_library(orlune_sni_glue OBJECT ${ORLUNE_SNI_DIR}/sni_interface.c ${ORLUNE_SNI_DIR}/sni_interface.h)
target_link_libraries(orlune_sni_glue PRIVATE PkgConfig::GTK)
target_sources(orlune_linux PRIVATE $<TARGET_OBJECTS:orlune_sni_glue>)
target_include_directories(orlune_linux PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
