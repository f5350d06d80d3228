# atualiza_msgtable(OUTPUT <file> SOURCE <list> ARGS <options...> [COMMENT <text>]): a custom
# command that runs the message-table tool on SOURCE, writing OUTPUT.
#
# The tool must run on the build machine. A native build uses its own target atualiza_msgtable
# (tools/msgtable). A cross build (the Windows build) configures tools/msgtable a second time as a
# native project of its own, with the build machine's compiler and zlib, once per build folder
# (in host-tools/), instead of running the cross-compiled program through an emulator: the build
# then needs no Wine, whose prefix the Windows test run only makes afterwards.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(ATUALIZA_HOST_MSGTABLE ${CMAKE_BINARY_DIR}/host-tools/msgtable/atualiza_msgtable
      CACHE INTERNAL "The message-table tool built for the build machine")
  ExternalProject_Add(atualiza_host_msgtable
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools/msgtable
    PREFIX ${CMAKE_BINARY_DIR}/host-tools/msgtable-prefix
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DATUALIZA_WERROR=${ATUALIZA_WERROR}
    BUILD_BYPRODUCTS ${ATUALIZA_HOST_MSGTABLE}
    INSTALL_COMMAND ""
    # Rebuilt when its source changes, like any target of the build.
    BUILD_ALWAYS ON)
endif()

function(atualiza_msgtable)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;SOURCE;COMMENT" "ARGS")
  if(CMAKE_CROSSCOMPILING)
    set(tool ${ATUALIZA_HOST_MSGTABLE})
    set(tool_depends ${ATUALIZA_HOST_MSGTABLE} atualiza_host_msgtable)
  else()
    set(tool atualiza_msgtable)
    set(tool_depends atualiza_msgtable)
  endif()
  if(NOT arg_COMMENT)
    set(arg_COMMENT "Making the language block ${arg_OUTPUT}")
  endif()
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${tool} ${arg_ARGS} ${arg_SOURCE} ${arg_OUTPUT}
    DEPENDS ${tool_depends} ${arg_SOURCE}
    COMMENT ${arg_COMMENT})
endfunction()
