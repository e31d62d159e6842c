# Cross build for 64-bit Windows with MinGW-w64. The posix-threads variant of the compilers is
# required: the win32 variant has no std::mutex or std::thread. Executables link statically so
# that they need only system DLLs and run under Wine as they are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tarvok_mingw_triplet x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${tarvok_mingw_triplet}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${tarvok_mingw_triplet}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${tarvok_mingw_triplet}-windres REQUIRED)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and headers come from the MinGW sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${tarvok_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run the executables through Wine.
find_program(tarvok_wine wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tarvok_wine})
