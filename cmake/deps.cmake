# Third-party libraries. Header-only nlohmann-json is reached through a private include
# directory so that a cross build does not see the host's whole /usr/include.
find_package(PkgConfig REQUIRED)

set(tarvok_third_party_include ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${tarvok_third_party_include})
if(NOT EXISTS ${tarvok_third_party_include}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${tarvok_third_party_include}/nlohmann SYMBOLIC)
endif()
add_library(tarvok_json INTERFACE)
target_include_directories(tarvok_json SYSTEM INTERFACE ${tarvok_third_party_include})

if(NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
endif()

if(TARVOK_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xrandr xi)
endif()

if(TARVOK_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
endif()
if(TARVOK_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark REQUIRED)
endif()
