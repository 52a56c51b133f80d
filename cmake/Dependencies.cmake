# Every library the build uses, looked up once here; the CMakeLists of each folder only link the
# imported targets. Debian's -dev packages provide them all (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The portable layers, and the build-time generator (Brotli compresses the embedded page).
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

if(ORLUNE_BUILD_TESTS OR ORLUNE_FUZZ)
  # The archive fuzz target compresses its (tar) inputs itself.
  find_package(ZLIB REQUIRED)
endif()

if(NOT ORLUNE_ONLY_CORE)
  # The Linux desktop.
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xcb xcb-keysyms xcb-xkb)
  pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
  pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
  find_program(GDBUS_CODEGEN gdbus-codegen REQUIRED)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

  # The local service (service/).
  pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
  pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
endif()

if(NOT ORLUNE_FUZZ)
  # The local service and the tests' fake service. cpp-httplib as Debian builds it: a shared
  # library with TLS support, whose header must see the same feature macros (pkg-config gives
  # them).
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(OpenSSL REQUIRED)
endif()
if(ORLUNE_BUILD_TESTS AND NOT ORLUNE_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(ORLUNE_BUILD_TESTS AND ORLUNE_BUILD_BENCHMARKS AND NOT ORLUNE_ONLY_CORE)
  find_package(benchmark REQUIRED)
endif()
