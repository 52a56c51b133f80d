# The build-time generator (manifest data, embedded page, window icons) and the manifest data.
# Nothing of manifest/ is read at run time.

add_executable(orlune_codegen ${PROJECT_SOURCE_DIR}/cmake/tools/codegen.cpp)
target_link_libraries(orlune_codegen PRIVATE orlune_base PkgConfig::SODIUM PkgConfig::BROTLI)
orlune_warnings(orlune_codegen)

# The manifest data as `out` (a .cpp defining page::app_manifest()) under `version`; callable
# from any folder (the updater's end-to-end test builds the program under a second version).
function(orlune_manifest_data out version)
  set(inputs ${PROJECT_SOURCE_DIR}/manifest/manifest.json
    ${PROJECT_SOURCE_DIR}/manifest/permissions.json ${PROJECT_SOURCE_DIR}/src/page/bridge.js)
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
      --shell-script ${PROJECT_SOURCE_DIR}/src/page/bridge.js
      --dev-server ${dev_server}
      --set "ORLUNE_UPDATER_ENDPOINT=${ORLUNE_UPDATER_ENDPOINT}"
      --set "ORLUNE_UPDATER_PUBKEY=${ORLUNE_UPDATER_PUBKEY}"
      --set "ORLUNE_VERSION=${version}"
      --out ${out}
    DEPENDS orlune_codegen ${inputs}
    COMMENT "Generating the compiled-in manifest (${version})"
    VERBATIM)
endfunction()

# The data is an OBJECT library that each program links itself: its object is always part of the
# program, so a program built under another version (orlune_manifest_data_next) never depends on
# which archive member the linker would pick.
function(orlune_manifest_library name version)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cpp)
  orlune_manifest_data(${out} ${version})
  add_library(${name} OBJECT ${out})
  target_link_libraries(${name} PUBLIC orlune_page)
  orlune_warnings(${name})
endfunction()
orlune_manifest_library(orlune_manifest_data ${PROJECT_VERSION})
