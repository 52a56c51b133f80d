# The build-time generator (manifest data, embedded page, window icons) and the manifest data,
# compiled into orlune_shell. Nothing of manifest/ is read at run time.
pkg_check_modules(ORLUNE_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_executable(orlune_codegen ${PROJECT_SOURCE_DIR}/cmake/tools/codegen.cpp)
target_link_libraries(orlune_codegen PRIVATE orlune_base PkgConfig::SODIUM PkgConfig::ORLUNE_BROTLIENC)
orlune_warnings(orlune_codegen)

set(ORLUNE_MANIFEST_INPUTS
  ${PROJECT_SOURCE_DIR}/manifest/manifest.json
  ${PROJECT_SOURCE_DIR}/manifest/permissions.json
  ${PROJECT_SOURCE_DIR}/src/shell/bridge.js)
if(ORLUNE_DEV_SERVER)
  set(ORLUNE_DEV_SERVER_FLAG 1)
else()
  set(ORLUNE_DEV_SERVER_FLAG 0)
endif()
add_custom_command(
  OUTPUT ${ORLUNE_GENERATED_DIR}/manifest_data.cpp
  COMMAND orlune_codegen manifest
    --manifest ${PROJECT_SOURCE_DIR}/manifest/manifest.json
    --permissions ${PROJECT_SOURCE_DIR}/manifest/permissions.json
    --shell-script ${PROJECT_SOURCE_DIR}/src/shell/bridge.js
    --dev-server ${ORLUNE_DEV_SERVER_FLAG}
    --set "ORLUNE_UPDATER_ENDPOINT=${ORLUNE_UPDATER_ENDPOINT}"
    --set "ORLUNE_UPDATER_PUBKEY=${ORLUNE_UPDATER_PUBKEY}"
    --set "ORLUNE_API_ORIGIN=${ORLUNE_API_ORIGIN}"
    --set "ORLUNE_VERSION=${PROJECT_VERSION}"
    --out ${ORLUNE_GENERATED_DIR}/manifest_data.cpp
  DEPENDS orlune_codegen ${ORLUNE_MANIFEST_INPUTS}
  COMMENT "Generating the compiled-in manifest"
  VERBATIM)
target_sources(orlune_shell PRIVATE ${ORLUNE_GENERATED_DIR}/manifest_data.cpp)
