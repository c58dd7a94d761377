# Helpers shared by the subdirectories.

# All four modules and their help files land in one directory, so a single
# addpath makes the whole toolbox visible to Octave.
set(KOVREL_MEX_DIR ${CMAKE_BINARY_DIR}/mex)

# kovrel_add_mex(<name> SOURCES <gateway.cpp> LIBS <engine libs...>)
# Builds <name>.mex from modules/<name>/ and copies modules/<name>/<name>.m
# (its help text) beside it.
function(kovrel_add_mex name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(${name} SYSTEM PRIVATE ${OCTAVE_MEX_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE kovrel_host ${ARG_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${KOVREL_MEX_DIR})
  set(help ${PROJECT_SOURCE_DIR}/modules/${name}/${name}.m)
  if(EXISTS ${help})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${help} ${KOVREL_MEX_DIR}/${name}.m)
  endif()
endfunction()

# kovrel_add_gtest(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable, registered with ctest under the label "engine".
function(kovrel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS engine)
endfunction()

# kovrel_add_octave_test(<script> [TIMEOUT s])
# Runs tests/octave/<script>.m in a fresh octave-cli with the modules on the
# path; the script fails the test by raising an error. Label "octave".
function(kovrel_add_octave_test script)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME octave_${script}
    COMMAND ${OCTAVE_CLI} --norc --no-history --no-window-system --quiet
            --eval "addpath('${KOVREL_MEX_DIR}'); addpath('${PROJECT_SOURCE_DIR}/tests/octave'); addpath('${PROJECT_SOURCE_DIR}/toolbox'); ${script}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(octave_${script} PROPERTIES LABELS octave TIMEOUT ${ARG_TIMEOUT})
endfunction()
