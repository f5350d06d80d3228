# What both MinGW-w64 tool chain files share: Debian's -posix compilers for the triplet they name
# (ATUALIZA_MINGW_TRIPLET), whose C++ runtime has std::thread and std::mutex; libraries and
# headers from the tool chain's own sysroot only; and the C and C++ runtimes linked statically,
# so every .exe and .dll stands alone.
set(CMAKE_SYSTEM_NAME Windows)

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

# Release builds at -O2: at -O3 this g++ (12) reports a false -Wrestrict inside libstdc++'s string
# concatenation ("text" + std::string&&), which warnings-as-errors would stop on.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
