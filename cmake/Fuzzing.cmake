# add_fuzzer(NAME SOURCES src... LIBS lib... CORPUS dir [DICT file] [INCLUDES dir...])
#
# With FUZZ=ON (clang only) builds a libFuzzer program and registers a CTest
# test, labelled "fuzz", that runs it for FUZZ_SECONDS on a copy of the seed
# corpus kept in the repository, with the libFuzzer dictionary DICT (tokens
# of the input's grammar that random mutation seldom finds) when given. Every other target of such a build carries
# coverage instrumentation too, so the fuzzer sees the libraries' branches.
# Without FUZZ the function does nothing.
set(FUZZ_SECONDS 20 CACHE STRING "How long each fuzzer runs as a test in a FUZZ=ON build")

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang: configure with CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(add_fuzzer name)
  if(NOT FUZZ)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 FUZZER "" "CORPUS;DICT" "SOURCES;LIBS;INCLUDES")
  add_executable(${name} ${FUZZER_SOURCES})
  target_link_libraries(${name} PRIVATE ${FUZZER_LIBS})
  target_include_directories(${name} PRIVATE ${FUZZER_INCLUDES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # libFuzzer adds what it finds to the first directory: a scratch copy, so
  # the seeds in the repository stay as they are.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(dict "")
  if(FUZZER_DICT)
    set(dict "-dict='${FUZZER_DICT}'")
  endif()
  add_test(NAME ${name}
      COMMAND bash -c "rm -rf '${scratch}' && mkdir -p '${scratch}' && exec \"$0\" -max_total_time=${FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${dict} '${scratch}' '${FUZZER_CORPUS}'"
          $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
