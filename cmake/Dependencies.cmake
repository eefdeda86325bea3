# Every package the build uses, looked up once; each target links the ones it uses.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
# The analyses of stored crawls walk large raw results with simdjson's on-demand parser.
find_package(simdjson REQUIRED)
# The window module: GTK 3 with a WebKitGTK 4.1 view, GIO for launching. The rest of the desktop layer uses
# GLib alone (which the Secret Service's library loads anyway). Brotli for the asset table.
pkg_check_modules(QM_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-2.0)
pkg_check_modules(QM_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0)
pkg_check_modules(QM_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(QM_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(QM_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(QM_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QM_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# HTML5 parsing with CSS selectors (libmodest ships no pkg-config file).
find_library(QM_MODEST_LIBRARY modest REQUIRED)
find_program(NPM_EXECUTABLE npm REQUIRED)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  # The program tests find the program's window on the test display.
  pkg_check_modules(QM_X11 REQUIRED IMPORTED_TARGET x11)
  include(GoogleTest)
  find_package(benchmark QUIET)
endif()
