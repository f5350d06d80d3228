# Resource embedding for any target: resource scripts compiled by MinGW's windres and placed in
# the executable's ELF section ".winres", where the platform layer's resource reader finds them.

# Embeds the resources described by a resource script into an executable: the script is compiled
# into ".res" data, which an assembler stub places in the executable's resource section, where
# the platform layer's resource reader finds it (at run time for the program's own resources, in
# the file for version queries).
find_program(ATUALIZA_WINDRES NAMES x86_64-w64-mingw32-windres REQUIRED)
function(atualiza_embed_resources target rc_file)
  get_filename_component(rc_abs ${rc_file} ABSOLUTE)
  get_filename_component(rc_dir ${rc_abs} DIRECTORY)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}.res)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S)
  add_custom_command(
    OUTPUT ${res}
    COMMAND ${ATUALIZA_WINDRES} --input-format=rc --output-format=res -I ${rc_dir}
            ${rc_abs} -o ${res}
    DEPENDS ${rc_abs} ${ARGN}
    WORKING_DIRECTORY ${rc_dir}
    COMMENT "Compiling resources ${rc_file}")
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
