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
else()
  # No Brotli package exists for the target: build it from the Debian source package of the
  # native libbrotli-dev (the encoder only serves tests). Without it the build serves no
  # embedded pages.
  set(TARVOK_BROTLI_SOURCE_DIR ${CMAKE_BINARY_DIR}/third_party/brotli
      CACHE PATH "Brotli C sources for the cross build (c/common, c/dec, c/enc, c/include)")
  if(NOT EXISTS ${TARVOK_BROTLI_SOURCE_DIR}/c/enc/encode.c)
    execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-brotli-source
                            ${TARVOK_BROTLI_SOURCE_DIR} RESULT_VARIABLE tarvok_brotli_fetch)
  endif()
  if(EXISTS ${TARVOK_BROTLI_SOURCE_DIR}/c/enc/encode.c)
    # A mirror may no longer serve the source of the installed security update; the older
    # source then lacks its fixes, which matters little while only built-in data is decoded.
    file(STRINGS ${TARVOK_BROTLI_SOURCE_DIR}/DEBIAN_VERSION tarvok_brotli_version LIMIT_COUNT 1)
    execute_process(COMMAND dpkg-query -W -f=\${source:Version} libbrotli-dev
                    OUTPUT_VARIABLE tarvok_brotli_installed ERROR_QUIET)
    if(tarvok_brotli_installed AND NOT tarvok_brotli_version STREQUAL tarvok_brotli_installed)
      message(WARNING "Brotli for the cross build is built from source ${tarvok_brotli_version}, "
                      "not from that of the installed libbrotli-dev ${tarvok_brotli_installed} "
                      "(not served by the archive): its fixes are missing from the Windows build")
    endif()
    file(GLOB tarvok_brotli_sources ${TARVOK_BROTLI_SOURCE_DIR}/c/common/*.c
         ${TARVOK_BROTLI_SOURCE_DIR}/c/dec/*.c)
    add_library(tarvok_brotlidec STATIC ${tarvok_brotli_sources})
    target_include_directories(tarvok_brotlidec SYSTEM PUBLIC ${TARVOK_BROTLI_SOURCE_DIR}/c/include)
    target_compile_options(tarvok_brotlidec PRIVATE -w)
    add_library(PkgConfig::BROTLIDEC ALIAS tarvok_brotlidec)
    file(GLOB tarvok_brotli_enc_sources ${TARVOK_BROTLI_SOURCE_DIR}/c/enc/*.c)
    add_library(tarvok_brotlienc STATIC EXCLUDE_FROM_ALL ${tarvok_brotli_enc_sources})
    target_link_libraries(tarvok_brotlienc PUBLIC tarvok_brotlidec)
    target_compile_options(tarvok_brotlienc PRIVATE -w)
    add_library(PkgConfig::BROTLIENC ALIAS tarvok_brotlienc)
  else()
    message(WARNING "Brotli sources not available: this build serves no embedded pages")
  endif()
endif()

if(TARVOK_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xrandr xi)
endif()

if(TARVOK_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
elseif(TARVOK_TESTS)
  # GoogleTest built from the packaged sources with the cross toolchain.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    target_compile_options(${lib} PRIVATE -w)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
if(TARVOK_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark REQUIRED)
endif()
