# kel_add_plugin(<short-name> SOURCES <files...> [DESCRIPTION <text>])
#
# Makes the back-end plug-in hsp-be-<short-name> (a .so, or a .dll for
# Windows) the way a host expects it: its one export is the entry point
# load_<short-name> with every "-" turned into "_", named in a generated
# version script (Linux) or module definition file (Windows), everything
# else hidden; the counting global operator new/delete is compiled in, so
# that every C++ allocation shows in the host's memory figures; the C++
# runtime and libgcc are linked in, and the static libraries' symbols stay
# local (--exclude-libs). The same function builds the tree's own plug-in
# and a plug-in of an outside project (find_package(KelPluginRuntime)).
include_guard(GLOBAL)

function(kel_add_plugin short_name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kel_add_plugin(${short_name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT short_name MATCHES "^[a-z][a-z0-9]*(-[a-z0-9]+)*$")
    message(FATAL_ERROR "kel_add_plugin(${short_name}): a short name is lower-case letters and "
      "digits in words joined by \"-\", starting with a letter")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "kel_add_plugin(${short_name}): no SOURCES given")
  endif()
  if(NOT TARGET KelPluginRuntime::runtime OR NOT KEL_GLOBAL_NEW_DELETE_SOURCE)
    message(FATAL_ERROR "kel_add_plugin(${short_name}): the plug-in runtime is not loaded "
      "(find_package(KelPluginRuntime CONFIG REQUIRED))")
  endif()

  set(target hsp-be-${short_name})
  string(REPLACE "-" "_" entry_point "load_${short_name}")
  set(export_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  file(CONFIGURE OUTPUT ${export_dir}/exports.map
    CONTENT "{\n  global:\n    ${entry_point};\n  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${export_dir}/exports.def CONTENT "EXPORTS\n    ${entry_point}\n")

  add_library(${target} SHARED ${arg_SOURCES} ${KEL_GLOBAL_NEW_DELETE_SOURCE})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${target}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    KEL_PLUGIN_SHORT_NAME ${short_name}
    KEL_PLUGIN_ENTRY_POINT ${entry_point})
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_link_libraries(${target} PRIVATE KelPluginRuntime::runtime)
  if(WIN32)
    target_sources(${target} PRIVATE ${export_dir}/exports.def)
    target_link_options(${target} PRIVATE -static -static-libstdc++ -static-libgcc)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${export_dir}/exports.def)
  else()
    target_link_options(${target} PRIVATE
      -static-libstdc++ -static-libgcc
      -Wl,--version-script=${export_dir}/exports.map
      -Wl,--exclude-libs,ALL)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${export_dir}/exports.map)
  endif()
  # Sanitizer runtimes leave symbols for the program to provide.
  if(NOT KEL_SANITIZER AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(arg_DESCRIPTION AND COMMAND kel_add_version_resource)
    kel_add_version_resource(${target} "${arg_DESCRIPTION}")
  endif()
endfunction()
