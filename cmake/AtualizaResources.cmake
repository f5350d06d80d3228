# Resource embedding for any target: resource scripts compiled by MinGW's windres. A Windows
# program carries them in its own resource section, where the system finds them; elsewhere the
# ".res" data is placed in the executable's ELF section ".winres", where the platform layer's
# resource reader finds it.

find_program(ATUALIZA_WINDRES NAMES x86_64-w64-mingw32-windres REQUIRED)
if(WIN32)
  # The tool chain's windres (CMAKE_RC_COMPILER) compiles resource scripts into objects.
  enable_language(RC)
endif()

# Compiles a resource script into ".res" data at `res`; further arguments are the files and
# targets the script reads.
function(atualiza_compile_res rc_file res)
  get_filename_component(rc_abs ${rc_file} ABSOLUTE)
  get_filename_component(rc_dir ${rc_abs} DIRECTORY)
  add_custom_command(
    OUTPUT ${res}
    COMMAND ${ATUALIZA_WINDRES} --input-format=rc --output-format=res -I ${rc_dir}
            ${rc_abs} -o ${res}
    DEPENDS ${rc_abs} ${ARGN}
    WORKING_DIRECTORY ${rc_dir}
    COMMENT "Compiling resources ${rc_file}")
endfunction()

# Embeds the resources described by a resource script into an executable; further arguments are
# the files and targets the script reads. On Windows the script is compiled into an object that
# the linker places in the executable's resource section. Elsewhere it is compiled into ".res"
# data (left as <target>.res in the binary folder), which an assembler stub places in the
# executable's resource section, where the platform layer's resource reader finds it (at run time
# for the program's own resources, in the file for version queries).
function(atualiza_embed_resources target rc_file)
  get_filename_component(rc_abs ${rc_file} ABSOLUTE)
  get_filename_component(rc_dir ${rc_abs} DIRECTORY)
  if(WIN32)
    target_sources(${target} PRIVATE ${rc_abs})
    # windres looks for the files the script names in its include folders too.
    target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${rc_dir}>)
    foreach(input IN LISTS ARGN)
      if(TARGET ${input})
        add_dependencies(${target} ${input})
      else()
        get_filename_component(input_abs ${input} ABSOLUTE)
        set_property(SOURCE ${rc_abs} APPEND PROPERTY OBJECT_DEPENDS ${input_abs})
      endif()
    endforeach()
    return()
  endif()
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}.res)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S)
  atualiza_compile_res(${rc_abs} ${res} ${ARGN})
  file(WRITE ${asm}.in
    "  .section .winres,\"a\"\n"
    "  .balign 4\n"
    "  .globl atualiza_resources_begin\n"
    "  .globl atualiza_resources_end\n"
    "atualiza_resources_begin:\n"
    "  .incbin \"${res}\"\n"
    "atualiza_resources_end:\n"
    "  .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${res})
  target_sources(${target} PRIVATE ${asm})
endfunction()

# Embeds the program's resources (src/app/resources/atualiza.rc: version, icon and the two engine
# images) into `target`: atualiza-cli, the window program, and the tests that read them as the
# running program's own. The script is compiled through the one src/app configures with this
# build's file paths, so targets using this come after src/app.
function(atualiza_embed_program_resources target)
  atualiza_embed_resources(${target} ${ATUALIZA_PROGRAM_RC}
    ${ATUALIZA_APP_RESOURCES}/atualiza.rc ${ATUALIZA_APP_RESOURCES}/atualiza.ico
    atualiza_engine atualiza_engine32)
endfunction()
