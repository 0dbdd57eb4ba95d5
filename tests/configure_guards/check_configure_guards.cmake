# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check_configure_guards.cmake
#
# For each list: copy the tree without its build folders, delete the files
# the list would find, configure, and require a failure whose message names
# the list.
set(cases
  "plugin/*.cpp|plugin/: no plug-in sources (plugin/*.cpp) found"
  "runtime/rest/*.cpp|runtime layer rest: no sources (runtime/rest/*.cpp) found"
  "tests/support/*.cpp|kel_test_host: no test host sources (tests/support/*.cpp) found"
  "tests/plugin/*_test.cpp|kel_plugin_tests: no plug-in tests (tests/plugin/*_test.cpp) found")

foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 pattern)
  list(GET parts 1 expected)
  set(tree ${WORK_DIR}/tree)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(COPY ${SOURCE_DIR}/ DESTINATION ${tree}
    PATTERN "build" EXCLUDE PATTERN ".git" EXCLUDE PATTERN ".cache" EXCLUDE)
  file(GLOB doomed ${tree}/${pattern})
  if(NOT doomed)
    message(FATAL_ERROR "${pattern} matches nothing in the tree; the check is out of date")
  endif()
  file(REMOVE ${doomed})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${WORK_DIR}/build -G ${GENERATOR}
      -DKEL_BROWSER_TESTS=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  if(status EQUAL 0)
    message(FATAL_ERROR "with ${pattern} gone the configure step still succeeded")
  endif()
  string(FIND "${said}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "with ${pattern} gone the configure step failed without naming it:\n${err}")
  endif()
  message(STATUS "${pattern} gone: ${expected}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
