# The runtime as a package for outside projects, in the install component
# Sdk (never part of the release archives, cmake/cpack_generator.cmake):
#
#   include/runtime/<layer>/*.h            the headers
#   lib/libkel_<layer>.a                   one static library per layer
#   lib/cmake/KelPluginRuntime/            the package: config, version,
#                                          exported targets, kel_add_plugin
#                                          and the counting new/delete source
#
# An outside project writes
#   find_package(KelPluginRuntime CONFIG REQUIRED)
#   kel_add_plugin(my-plugin SOURCES my_plugin.cpp)
include(CMakePackageConfigHelpers)

set(kel_package_dir lib/cmake/KelPluginRuntime)

install(DIRECTORY ${KEL_RUNTIME_ROOT}/runtime/ DESTINATION include/runtime COMPONENT Sdk
  FILES_MATCHING PATTERN "*.h")
install(TARGETS ${kel_runtime_layers} kel_runtime EXPORT KelPluginRuntimeTargets
  ARCHIVE DESTINATION lib COMPONENT Sdk
  INCLUDES DESTINATION include)
install(EXPORT KelPluginRuntimeTargets NAMESPACE KelPluginRuntime::
  DESTINATION ${kel_package_dir} COMPONENT Sdk)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelPluginRuntimeConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KelPluginRuntimeConfig.cmake
  INSTALL_DESTINATION ${kel_package_dir})
# The runtime's records and registration forms change with its minor version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelPluginRuntimeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/KelPluginRuntimeConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KelPluginRuntimeConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/KelPlugin.cmake
  ${KEL_GLOBAL_NEW_DELETE_SOURCE}
  DESTINATION ${kel_package_dir} COMPONENT Sdk)
