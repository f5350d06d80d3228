# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 tool chain (the -posix compilers,
# whose C++ runtime has std::thread and std::mutex). Programs link the C and C++ runtimes
# statically, so every .exe stands alone. Running the test programs needs a 32-bit Wine
# (Debian's wine32), which this machine's set-up does not install.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ATUALIZA_MINGW_TRIPLET i686-w64-mingw32)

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

# CTest runs the test programs through Wine when a 32-bit Wine (Debian's wine32) is installed.
find_program(ATUALIZA_WINE32 NAMES wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ATUALIZA_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ATUALIZA_WINE32})
endif()
