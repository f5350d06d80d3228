# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 tool chain (the -posix compilers,
# whose C++ runtime has std::thread and std::mutex). Programs link the C and C++ runtimes
# statically, so every .exe stands alone. Test programs run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ATUALIZA_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ATUALIZA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ATUALIZA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ATUALIZA_MINGW_TRIPLET}-windres)
set(CMAKE_ASM_COMPILER ${ATUALIZA_MINGW_TRIPLET}-gcc-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${ATUALIZA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest (and gtest_discover_tests) run the test programs through Wine. Debian installs the
# 64-bit loader as /usr/lib/wine/wine64; a machine with the wine package has "wine" as well.
find_program(ATUALIZA_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ATUALIZA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ATUALIZA_WINE64})
endif()
