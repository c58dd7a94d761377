# Helpers shared by the subdirectories.

# All four modules and their help files land in one directory, so a single
# addpath makes the whole toolbox visible to Octave.
set(KOVREL_MEX_DIR ${CMAKE_BINARY_DIR}/mex)

# The one list of module sources (modules/sources.txt; its header says how
# to read and extend it), parsed once into global properties:
#   KOVREL_GROUP_NAMES, KOVREL_GROUP_<group> (absolute paths),
#   KOVREL_MODULE_NAMES, KOVREL_MODULE_<module> (its groups).
set(KOVREL_SOURCE_LIST ${PROJECT_SOURCE_DIR}/modules/sources.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${KOVREL_SOURCE_LIST})

function(_kovrel_read_source_list)
  file(STRINGS ${KOVREL_SOURCE_LIST} lines)
  set(groups)
  set(modules)
  set(listed)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(LENGTH words count)
    list(GET words 0 kind)
    if(kind STREQUAL "group" AND count EQUAL 3)
      list(GET words 1 group)
      list(GET words 2 file)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
        message(FATAL_ERROR "modules/sources.txt:${number}: ${file} does not exist")
      endif()
      if(NOT group IN_LIST groups)
        list(APPEND groups ${group})
      endif()
      set_property(GLOBAL APPEND PROPERTY KOVREL_GROUP_${group} ${PROJECT_SOURCE_DIR}/${file})
      list(APPEND listed ${file})
    elseif(kind STREQUAL "module" AND count GREATER 2)
      list(GET words 1 module)
      list(SUBLIST words 2 -1 needs)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/modules/${module}/${module}.cpp)
        message(FATAL_ERROR "modules/sources.txt:${number}: modules/${module}/${module}.cpp "
                            "does not exist")
      endif()
      list(APPEND modules ${module})
      set_property(GLOBAL PROPERTY KOVREL_MODULE_${module} ${needs})
      list(APPEND listed modules/${module}/${module}.cpp)
    else()
      message(FATAL_ERROR "modules/sources.txt:${number}: expected "
                          "'group <group> <file.cpp>' or 'module <module> <group>...', "
                          "found '${line}'")
    endif()
  endforeach()
  foreach(module IN LISTS modules)
    get_property(needs GLOBAL PROPERTY KOVREL_MODULE_${module})
    foreach(group IN LISTS needs)
      if(NOT group IN_LIST groups)
        message(FATAL_ERROR "modules/sources.txt: module ${module} needs group ${group}, "
                            "which has no file")
      endif()
    endforeach()
  endforeach()
  # Every source the builds could pick up must be listed.
  file(GLOB present RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/host/*.cpp ${PROJECT_SOURCE_DIR}/system/*.cpp
       ${PROJECT_SOURCE_DIR}/windows/*.cpp ${PROJECT_SOURCE_DIR}/lpsd/*.cpp
       ${PROJECT_SOURCE_DIR}/iir/*.cpp ${PROJECT_SOURCE_DIR}/io/*.cpp
       ${PROJECT_SOURCE_DIR}/modules/*/*.cpp)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST listed)
      message(FATAL_ERROR "${file} is in no line of modules/sources.txt: add it to its "
                          "group (or its module), so that every build compiles it")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KOVREL_GROUP_NAMES ${groups})
  set_property(GLOBAL PROPERTY KOVREL_MODULE_NAMES ${modules})
endfunction()
_kovrel_read_source_list()

# kovrel_add_group_library(<group> [LIBS <libs...>])
# The static library kovrel_<group> from the group's files in the list,
# linking LIBS publicly.
function(kovrel_add_group_library group)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_property(files GLOBAL PROPERTY KOVREL_GROUP_${group})
  if(NOT files)
    message(FATAL_ERROR "group ${group} has no file in modules/sources.txt")
  endif()
  add_library(kovrel_${group} STATIC ${files})
  target_include_directories(kovrel_${group} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(kovrel_${group} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# The kovrel_* libraries that `target` links, directly or through others.
function(_kovrel_link_closure target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links)
      if(l MATCHES "^kovrel_" AND TARGET ${l} AND NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# kovrel_add_mex(<name>)
# Builds <name>.mex from modules/<name>/<name>.cpp and the groups of its
# line in modules/sources.txt, and copies modules/<name>/<name>.m (its help
# text) beside it. A group that CMake would link only through another one
# must be on the line as well, since the other builds compile exactly the
# groups the line names.
function(kovrel_add_mex name)
  get_property(needs GLOBAL PROPERTY KOVREL_MODULE_${name})
  set(libs)
  foreach(group IN LISTS needs)
    if(NOT TARGET kovrel_${group})
      message(FATAL_ERROR "module ${name}: group ${group} has no library kovrel_${group} "
                          "(kovrel_add_group_library)")
    endif()
    list(APPEND libs kovrel_${group})
  endforeach()
  foreach(lib IN LISTS libs)
    _kovrel_link_closure(${lib} below)
    foreach(b IN LISTS below)
      string(REGEX REPLACE "^kovrel_" "" group ${b})
      if(NOT b IN_LIST libs)
        message(FATAL_ERROR "modules/sources.txt: module ${name} needs group ${group} "
                            "(linked by ${lib}); add it to the module's line")
      endif()
    endforeach()
  endforeach()
  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/modules/${name}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(${name} SYSTEM PRIVATE ${OCTAVE_MEX_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE ${libs} Threads::Threads)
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
