# System libraries, all from Debian packages that scripts/setup installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(KAVRI_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(KAVRI_X11 REQUIRED IMPORTED_TARGET x11 x11-xcb xcb xtst xi xrandr xext xfixes xres)
pkg_check_modules(KAVRI_MEDIA REQUIRED IMPORTED_TARGET libturbojpeg libjpeg libsodium libbrotlidec libbrotlienc)
# Unicode character properties (letters and digits of any script).
pkg_check_modules(KAVRI_ICU REQUIRED IMPORTED_TARGET icu-uc)

add_library(kavri_deps INTERFACE)
add_library(kavri::deps ALIAS kavri_deps)
target_link_libraries(kavri_deps INTERFACE
  PkgConfig::KAVRI_GTK PkgConfig::KAVRI_X11 PkgConfig::KAVRI_MEDIA PkgConfig::KAVRI_ICU
  fmt::fmt nlohmann_json::nlohmann_json CURL::libcurl Threads::Threads)
# Standalone Asio (libasio-dev), with coroutines.
target_compile_definitions(kavri_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_include_directories(kavri_deps SYSTEM INTERFACE /usr/include/stb)
