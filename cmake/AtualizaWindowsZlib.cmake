# zlib for the Windows build: a static library compiled with the cross compiler from Debian's zlib
# sources (ATUALIZA_ZLIB_SOURCE_DIR), named ZLIB::ZLIB as find_package(ZLIB) names it on
# Linux. cmake/windows/FindZLIB.cmake answers the subsystems' find_package(ZLIB) with it.
set(zlib_sources adler32.c compress.c crc32.c deflate.c infback.c inffast.c inflate.c inftrees.c
                 trees.c uncompr.c zutil.c)
list(TRANSFORM zlib_sources PREPEND ${ATUALIZA_ZLIB_SOURCE_DIR}/)
add_library(atualiza_zlib STATIC ${zlib_sources})
target_include_directories(atualiza_zlib SYSTEM PUBLIC ${ATUALIZA_ZLIB_SOURCE_DIR})
add_library(ZLIB::ZLIB ALIAS atualiza_zlib)
