# The page files, Brotli-compressed into the program, and the window icons: a library of their
# own that the Linux shell links. Changing a file of the page folder regenerates it.
set(ORLUNE_PAGE_DIR ${PROJECT_SOURCE_DIR}/ui/dist
    CACHE PATH "Folder of the built page (index.html and assets/) embedded in the program")
# Build folders configured while the page was a stand-in still point at its removed folder.
if(ORLUNE_PAGE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/cmake/placeholder-page")
  set_property(CACHE ORLUNE_PAGE_DIR PROPERTY VALUE ${PROJECT_SOURCE_DIR}/ui/dist)
endif()

if(NOT ORLUNE_ONLY_CORE)
  if(ORLUNE_PAGE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/ui/dist")
    # The page's own build: rerun Vite whenever a source of the page changes. Its output names
    # are content-hashed, so the embedding depends on the build's stamp, not on a file list.
    find_program(ORLUNE_NPM npm REQUIRED)
    file(GLOB_RECURSE ORLUNE_PAGE_SOURCES CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/ui/src/*.ts ${PROJECT_SOURCE_DIR}/ui/src/*.svelte ${PROJECT_SOURCE_DIR}/ui/src/*.css)
    list(FILTER ORLUNE_PAGE_SOURCES EXCLUDE REGEX "(\\.test\\.ts$|/src/test/)")
    list(APPEND ORLUNE_PAGE_SOURCES
      ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/ui/package.json
      ${PROJECT_SOURCE_DIR}/ui/package-lock.json ${PROJECT_SOURCE_DIR}/ui/vite.config.ts
      ${PROJECT_SOURCE_DIR}/ui/svelte.config.js ${PROJECT_SOURCE_DIR}/ui/tsconfig.json)
    set(ORLUNE_PAGE_STAMP ${ORLUNE_GENERATED_DIR}/page-build.stamp)
    add_custom_command(
      OUTPUT ${ORLUNE_PAGE_STAMP}
      # The same lock stamp as scripts/install-deps: npm ci only when the lock file changed.
      COMMAND sh -c "cmp -s package-lock.json node_modules/.orlune-lock-stamp || { ${ORLUNE_NPM} ci --no-audit --no-fund && cp package-lock.json node_modules/.orlune-lock-stamp; }"
      COMMAND ${ORLUNE_NPM} run build --silent -- --logLevel warn
      COMMAND ${CMAKE_COMMAND} -E touch ${ORLUNE_PAGE_STAMP}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui
      DEPENDS ${ORLUNE_PAGE_SOURCES}
      COMMENT "Building the page into ui/dist"
      VERBATIM)
    set(ORLUNE_PAGE_FILES ${ORLUNE_PAGE_STAMP})
  else()
    file(GLOB_RECURSE ORLUNE_PAGE_FILES CONFIGURE_DEPENDS ${ORLUNE_PAGE_DIR}/*)
  endif()
  add_custom_command(
    OUTPUT ${ORLUNE_GENERATED_DIR}/page_assets.cpp
    COMMAND orlune_codegen page --root ${ORLUNE_PAGE_DIR} --out ${ORLUNE_GENERATED_DIR}/page_assets.cpp
    # The generator keeps an unchanged file as it is; the touch marks this run as done.
    COMMAND ${CMAKE_COMMAND} -E touch ${ORLUNE_GENERATED_DIR}/page_assets.cpp
    DEPENDS orlune_codegen ${ORLUNE_PAGE_FILES}
    COMMENT "Embedding the page from ${ORLUNE_PAGE_DIR}"
    VERBATIM)

  set(ORLUNE_WINDOW_ICONS
    ${PROJECT_SOURCE_DIR}/icons/32x32.png
    ${PROJECT_SOURCE_DIR}/icons/128x128.png
    ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png)
  add_custom_command(
    OUTPUT ${ORLUNE_GENERATED_DIR}/window_icons.cpp
    COMMAND orlune_codegen icons --out ${ORLUNE_GENERATED_DIR}/window_icons.cpp ${ORLUNE_WINDOW_ICONS}
    DEPENDS orlune_codegen ${ORLUNE_WINDOW_ICONS}
    COMMENT "Embedding the window icons"
    VERBATIM)

  add_library(orlune_embedded STATIC
    ${ORLUNE_GENERATED_DIR}/page_assets.cpp ${ORLUNE_GENERATED_DIR}/window_icons.cpp)
  target_include_directories(orlune_embedded PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
