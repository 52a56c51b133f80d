# The build-time generator (manifest data, embedded page, window icons) and the manifest data,
# compiled into orlune_shell. Nothing of manifest/ is read at run time.
pkg_check_modules(ORLUNE_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_executable(orlune_codegen ${PROJECT_SOURCE_DIR}/cmake/tools/codegen.cpp)
target_link_libraries(orlune_codegen PRIVATE orlune_base PkgConfig::SODIUM PkgConfig::ORLUNE_BROTLIENC)
orlune_warnings(orlune_codegen)

# The manifest data as `out` (a .cpp defining shell::app_manifest()) under `version`; callable
# from any folder (the updater's end-to-end test builds the program under a second version).
function(orlune_manifest_data out version)
  set(inputs ${PROJECT_SOURCE_DIR}/manifest/manifest.json
    ${PROJECT_SOURCE_DIR}/manifest/permissions.json ${PROJECT_SOURCE_DIR}/src/shell/bridge.js)
  if(ORLUNE_DEV_SERVER)
    set(dev_server 1)
  else()
    set(dev_server 0)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND orlune_codegen manifest
      --manifest ${PROJECT_SOURCE_DIR}/manifest/manifest.json
      --permissions ${PROJECT_SOURCE_DIR}/manifest/permissions.json
      --shell-script ${PROJECT_SOURCE_DIR}/src/shell/bridge.js
      --dev-server ${dev_server}
      --set "ORLUNE_UPDATER_ENDPOINT=${ORLUNE_UPDATER_ENDPOINT}"
      --set "ORLUNE_UPDATER_PUBKEY=${ORLUNE_UPDATER_PUBKEY}"
      --set "ORLUNE_API_ORIGIN=${ORLUNE_API_ORIGIN}"
      --set "ORLUNE_VERSION=${version}"
      --out ${out}
    DEPENDS orlune_codegen ${inputs}
    COMMENT "Generating the compiled-in manifest (${version})"
    VERBATIM)
endfunction()

orlune_manifest_data(${ORLUNE_GENERATED_DIR}/manifest_data.cpp ${PROJECT_VERSION})
target_sources(orlune_shell PRIVATE ${ORLUNE_GENERATED_DIR}/manifest_data.cpp)
