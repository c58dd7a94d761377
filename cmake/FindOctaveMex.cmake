# Finds Octave's mkoctfile and the include flags for building MEX files
# against the installed mex.h, and octave-cli for running the Octave tests.
find_program(OCTAVE_MKOCTFILE NAMES mkoctfile)
find_program(OCTAVE_CLI NAMES octave-cli octave)
if(OCTAVE_MKOCTFILE)
  execute_process(COMMAND ${OCTAVE_MKOCTFILE} -p INCFLAGS
                  OUTPUT_VARIABLE _incflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_incflags UNIX_COMMAND "${_incflags}")
  set(OCTAVE_MEX_INCLUDE_DIRS)
  foreach(flag IN LISTS _incflags)
    if(flag MATCHES "^-I(.*)")
      list(APPEND OCTAVE_MEX_INCLUDE_DIRS "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OctaveMex
  REQUIRED_VARS OCTAVE_MKOCTFILE OCTAVE_CLI OCTAVE_MEX_INCLUDE_DIRS)
