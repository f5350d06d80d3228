# Functions every target of ours uses: warnings and fuzz targets.

# Warnings for our own targets only; third-party code keeps its own flags.
function(atualiza_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ATUALIZA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A fuzz target: one source with LLVMFuzzerTestOneInput, run briefly by CTest over its corpus.
function(atualiza_fuzz_target name source corpus)
  if(NOT ATUALIZA_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  atualiza_warnings(${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=20 -timeout=5 -rss_limit_mb=2048 '${work}' '${corpus}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
