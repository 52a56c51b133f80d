# bare_webview: the floor the start-up benchmark (startup.sh) compares the program with. Not a
# Google Benchmark program, so not named bench_*: scripts/bench runs startup.sh instead.
add_executable(bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
target_link_libraries(bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
orlune_warnings(bare_webview)
