# Sources generated at build time. Included from src/CMakeLists.txt after the portable layers exist.
set(ORLUNE_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
include(${PROJECT_SOURCE_DIR}/cmake/Manifest.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/EmbedPage.cmake)
