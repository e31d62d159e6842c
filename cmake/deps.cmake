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
  # native libbrotli-dev (the encoder only serves tests). The start page is embedded compressed,
  # so a build without Brotli would have no start page: configuring fails instead.
  set(TARVOK_BROTLI_SOURCE_DIR ${CMAKE_BINARY_DIR}/third_party/brotli
      CACHE PATH "Brotli C sources for the cross build (c/common, c/dec, c/enc, c/include)")
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-brotli-source
                          ${TARVOK_BROTLI_SOURCE_DIR} RESULT_VARIABLE tarvok_brotli_fetch)
  if(NOT tarvok_brotli_fetch EQUAL 0)
    message(FATAL_ERROR "Brotli's C sources could not be fetched into ${TARVOK_BROTLI_SOURCE_DIR} "
                        "(scripts/fetch-brotli-source: ${tarvok_brotli_fetch}); the Windows build "
                        "needs them for its start page. Put the sources there by hand or set "
                        "TARVOK_BROTLI_SOURCE_DIR.")
  endif()
  # A mirror may no longer serve the source of the installed security update; the older
  # source then lacks its fixes, which matters little while only built-in data is decoded.
  # Sources put there by hand carry no version file.
  set(tarvok_brotli_version "")
  if(EXISTS ${TARVOK_BROTLI_SOURCE_DIR}/DEBIAN_VERSION)
    file(STRINGS ${TARVOK_BROTLI_SOURCE_DIR}/DEBIAN_VERSION tarvok_brotli_version LIMIT_COUNT 1)
  endif()
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} libbrotli-dev
                  OUTPUT_VARIABLE tarvok_brotli_installed ERROR_QUIET)
  if(tarvok_brotli_version AND tarvok_brotli_installed
     AND NOT tarvok_brotli_version STREQUAL tarvok_brotli_installed)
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
endif()

if(TARVOK_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(WEBKIT_WEB_PROCESS REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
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

if(CMAKE_CROSSCOMPILING AND WIN32)
  # The web-view SDK (headers and the loader DLL), restored once into the build tree with the
  # dotnet client; nothing else is fetched at build time.
  set(TARVOK_WEBVIEW2_VERSION 1.0.4314.35 CACHE STRING "Version of the web-view SDK package")
  set(tarvok_webview2_dir ${CMAKE_BINARY_DIR}/third_party/webview2)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-webview2-sdk
                          ${tarvok_webview2_dir} ${TARVOK_WEBVIEW2_VERSION}
                  RESULT_VARIABLE tarvok_webview2_fetch)
  if(NOT tarvok_webview2_fetch EQUAL 0)
    message(FATAL_ERROR "The web-view SDK could not be restored (scripts/fetch-webview2-sdk)")
  endif()
  set(tarvok_webview2_uuids ${CMAKE_BINARY_DIR}/generated/webview2/webview2_uuids.inc)
  execute_process(COMMAND ${CMAKE_COMMAND} -DINPUT=${tarvok_webview2_dir}/include/WebView2.h
                          -DOUTPUT=${tarvok_webview2_uuids}
                          -P ${CMAKE_SOURCE_DIR}/cmake/webview2_uuids.cmake)
  add_library(tarvok_webview2_sdk INTERFACE)
  target_include_directories(tarvok_webview2_sdk SYSTEM
                             INTERFACE ${tarvok_webview2_dir}/include
                                       ${CMAKE_SOURCE_DIR}/shell/src/win32/webview2_sdk
                                       ${CMAKE_BINARY_DIR}/generated/webview2)
  target_compile_definitions(tarvok_webview2_sdk INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_libraries(tarvok_webview2_sdk INTERFACE ole32 shlwapi)
  set(TARVOK_WEBVIEW2_LOADER_DLL ${tarvok_webview2_dir}/WebView2Loader.dll)
  set(TARVOK_WEBVIEW2_LICENSE ${tarvok_webview2_dir}/LICENSE.txt)

  # libsodium from Debian's source of the native libsodium-dev, static, built once (~30 s on an
  # idle machine) into the build tree.
  set(tarvok_sodium_dir ${CMAKE_BINARY_DIR}/third_party/libsodium)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-libsodium-mingw ${tarvok_sodium_dir}
                  RESULT_VARIABLE tarvok_sodium_build)
  if(NOT tarvok_sodium_build EQUAL 0)
    message(FATAL_ERROR "libsodium could not be built for the target (scripts/build-libsodium-mingw)")
  endif()
  add_library(tarvok_sodium STATIC IMPORTED GLOBAL)
  set_target_properties(tarvok_sodium PROPERTIES IMPORTED_LOCATION ${tarvok_sodium_dir}/lib/libsodium.a)
  target_include_directories(tarvok_sodium SYSTEM INTERFACE ${tarvok_sodium_dir}/include)
  target_compile_definitions(tarvok_sodium INTERFACE SODIUM_STATIC=1)
  target_link_libraries(tarvok_sodium INTERFACE advapi32)
  add_library(PkgConfig::SODIUM ALIAS tarvok_sodium)
endif()
