cmake_minimum_required(VERSION 3.25)
# Makes the file to ship from a built binary: the binary without its debug
# information, tied by a GNU debug link (the name and CRC of the debug file)
# to OUTPUT.debug, which holds that information, so that a crash report from
# the field can be read with the symbols zip or package beside it.
#   cmake -DOBJCOPY=... -DSTRIP=... -DINPUT=built -DOUTPUT=shipped [-DMAX_SIZE=bytes] -P split_debug.cmake
# MAX_SIZE: the shipped file may not be larger; the build fails past it.
foreach(var OBJCOPY STRIP INPUT OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "split_debug: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " text "${ARGN}")
    message(FATAL_ERROR "split_debug: ${text} failed: ${err}")
  endif()
endfunction()

# Writing a PE file, objcopy and strip put the current time into its header
# unless SOURCE_DATE_EPOCH names one; 0 keeps the field as the linker left it
# (--no-insert-timestamp).
set(ENV{SOURCE_DATE_EPOCH} 0)

get_filename_component(dir "${OUTPUT}" DIRECTORY)
get_filename_component(name "${OUTPUT}" NAME)
file(MAKE_DIRECTORY "${dir}")
file(REMOVE "${OUTPUT}" "${OUTPUT}.debug")
run(${OBJCOPY} --only-keep-debug "${INPUT}" "${OUTPUT}.debug")
run(${STRIP} --strip-all -o "${OUTPUT}.tmp" "${INPUT}")
# The link holds the debug file's name only; a debugger looks for it beside
# the binary (or under its debug folder).
execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${name}.debug ${name}.tmp
  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "split_debug: adding the debug link to ${OUTPUT} failed: ${err}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

file(SIZE "${OUTPUT}" size)
if(DEFINED MAX_SIZE AND size GREATER MAX_SIZE)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "split_debug: ${name} is ${size} bytes stripped, more than the limit of "
    "${MAX_SIZE}; see docs/performance.md for what takes the room")
endif()
