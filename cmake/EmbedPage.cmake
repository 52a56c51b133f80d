# The page files, Brotli-compressed into the program, and the window icons: a library of their
# own that the Linux shell links. Changing a file of the page folder regenerates it.
set(ORLUNE_PAGE_DIR ${PROJECT_SOURCE_DIR}/cmake/placeholder-page
    CACHE PATH "Folder of the built page (index.html and assets/) embedded in the program")

if(NOT ORLUNE_ONLY_CORE)
  file(GLOB_RECURSE ORLUNE_PAGE_FILES CONFIGURE_DEPENDS ${ORLUNE_PAGE_DIR}/*)
  add_custom_command(
    OUTPUT ${ORLUNE_GENERATED_DIR}/page_assets.cpp
    COMMAND orlune_codegen page --root ${ORLUNE_PAGE_DIR} --out ${ORLUNE_GENERATED_DIR}/page_assets.cpp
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
