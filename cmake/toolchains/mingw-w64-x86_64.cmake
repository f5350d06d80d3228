# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 tool chain. Test programs run under
# wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ATUALIZA_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# CTest (and gtest_discover_tests) run the test programs through Wine. Debian installs the
# 64-bit loader as /usr/lib/wine/wine64; a machine with the wine package has "wine" as well.
find_program(ATUALIZA_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ATUALIZA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ATUALIZA_WINE64})
endif()
