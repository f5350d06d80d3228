# The Windows build's zlib is the target ZLIB::ZLIB, compiled from Debian's zlib sources
# (cmake/AtualizaWindowsZlib.cmake) before any subsystem asks for it, so the subsystems' own
# find_package(ZLIB) calls are answered here instead of searching the cross tool chain's sysroot,
# which holds no zlib.
if(TARGET ZLIB::ZLIB)
  set(ZLIB_FOUND TRUE)
  get_target_property(ZLIB_INCLUDE_DIRS atualiza_zlib INTERFACE_INCLUDE_DIRECTORIES)
  set(ZLIB_LIBRARIES ZLIB::ZLIB)
else()
  set(ZLIB_FOUND FALSE)
  if(ZLIB_FIND_REQUIRED)
    message(FATAL_ERROR "ZLIB::ZLIB is not defined: include(AtualizaWindowsZlib) first")
  endif()
endif()
