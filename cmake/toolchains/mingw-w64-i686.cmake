# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 tool chain. Running the test
# programs needs a 32-bit Wine (Debian's wine32), which this machine's set-up does not install.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ATUALIZA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# CTest runs the test programs through Wine when a 32-bit Wine (Debian's wine32) is installed.
find_program(ATUALIZA_WINE32 NAMES wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ATUALIZA_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ATUALIZA_WINE32})
endif()
