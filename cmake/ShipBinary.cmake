# The binaries as they are shipped: stripped, with their debug information
# split off beside them (cmake/split_debug.cmake), in ${KEL_SHIP_DIR}. Part
# of every build, so that the packages (cmake/Packaging.cmake) and their
# tests take them from the build at hand.
set(KEL_SHIP_DIR ${CMAKE_BINARY_DIR}/ship)

# kel_ship_binary(target [MAX_SIZE bytes]): MAX_SIZE fails the build when the
# stripped file is larger.
set(KEL_SPLIT_DEBUG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/split_debug.cmake)

function(kel_ship_binary target)
  cmake_parse_arguments(arg "" "MAX_SIZE" "" ${ARGN})
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(FATAL_ERROR "kel_ship_binary: objcopy and strip of the toolchain are needed")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(file ${name}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(file ${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(out ${KEL_SHIP_DIR}/${file})
  set(limit)
  if(arg_MAX_SIZE)
    set(limit -DMAX_SIZE=${arg_MAX_SIZE})
  endif()
  add_custom_command(OUTPUT ${out} ${out}.debug
    COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DSTRIP=${CMAKE_STRIP}
      -DINPUT=$<TARGET_FILE:${target}> -DOUTPUT=${out} ${limit}
      -P ${KEL_SPLIT_DEBUG_SCRIPT}
    DEPENDS ${target} ${KEL_SPLIT_DEBUG_SCRIPT}
    COMMENT "Stripping ${file}, its debug information into ${file}.debug"
    VERBATIM)
  add_custom_target(${target}_shipped ALL DEPENDS ${out} ${out}.debug)
  set_property(GLOBAL PROPERTY KEL_SHIPPED_${target} ${file})
endfunction()
