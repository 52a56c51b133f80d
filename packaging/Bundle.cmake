# The relocatable bundle `cmake --install <build> --prefix <dir>/orlune` lays out:
#   bin/orlune, lib/orlune/orlune-page.so (the page's half of the shell, src/CMakeLists.txt),
#   .orlune-bundle (the updater replaces only folders carrying it), the desktop
#   entry, the icons and the AppStream metadata under share/.
# Only the "bundle" component: orlune-service is a developer tool and stays out of a release
# (cmake --install --component bundle).
string(TIMESTAMP ORLUNE_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.orlune.desktop.in
  ${PROJECT_BINARY_DIR}/packaging/app.orlune.desktop COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.orlune.desktop.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/packaging/app.orlune.desktop.metainfo.xml @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/orlune-bundle
  "Orlune bundle: bin/orlune replaces this whole folder when it updates itself.\n")

# A distribution's package installs the same files under /usr, without the marker: there the
# package manager replaces the program, never the updater.
if(NOT ORLUNE_SYSTEM_PACKAGE)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/orlune-bundle DESTINATION .
    RENAME .orlune-bundle COMPONENT bundle)
endif()
install(FILES ${PROJECT_BINARY_DIR}/packaging/app.orlune.desktop
  DESTINATION share/applications COMPONENT bundle)
install(FILES ${PROJECT_BINARY_DIR}/packaging/app.orlune.desktop.metainfo.xml
  DESTINATION share/metainfo COMPONENT bundle)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps
  RENAME app.orlune.desktop.png COMPONENT bundle)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps
  RENAME app.orlune.desktop.png COMPONENT bundle)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
  DESTINATION share/icons/hicolor/256x256/apps RENAME app.orlune.desktop.png COMPONENT bundle)
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME app.orlune.desktop.svg COMPONENT bundle)
