# Build helpers shared by the modules.

# velmora_embed_text(<out_var> <symbol> <input file>)
# Generates a C++ source that defines `extern const std::string_view <symbol>` holding the
# file's bytes, and appends its path to <out_var>. Page scripts live as .js files and are
# compiled in this way, never as escaped C++ literals.
function(velmora_embed_text out_var symbol input)
  get_filename_component(input_abs "${input}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input_abs} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_text_run.cmake"
    DEPENDS "${input_abs}" "${CMAKE_SOURCE_DIR}/cmake/embed_text_run.cmake"
    COMMENT "Embedding ${input}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt.
function(velmora_add_subdirectories)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${entries})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# velmora_gtk_case(<prefix> <test target> <gtest case> [DEFAULT_COMPOSITING] [TIMEOUT <s>])
# Registers one test case of a real GTK + WebKit test binary, run in a process of its own under
# its own display and profile (tests/support/xvfb-run-test), labelled "gtk". Software
# compositing costs time and memory under Xvfb, so cases turn it off unless marked to keep
# WebKit's default settings. Each case counts as VELMORA_GTK_TEST_PROCESSORS processors for
# `ctest --parallel`: the program, its web process and the X server keep about two busy, and
# more cases at once than the machine carries starve each other into timeouts.
function(velmora_gtk_case prefix target name)
  cmake_parse_arguments(arg "DEFAULT_COMPOSITING" "TIMEOUT" "" ${ARGN})
  set(mode --no-compositing)
  if(arg_DEFAULT_COMPOSITING)
    set(mode)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 240)
  endif()
  add_test(NAME ${prefix}.${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/xvfb-run-test ${mode} $<TARGET_FILE:${target}>
                   --gtest_filter=${name})
  set_tests_properties(${prefix}.${name} PROPERTIES LABELS gtk TIMEOUT ${arg_TIMEOUT}
                       PROCESSORS ${VELMORA_GTK_TEST_PROCESSORS})
endfunction()
