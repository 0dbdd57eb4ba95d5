# The plug-in runtime: one static library per layer, each allowed to use only
# the layers below it. The order, lowest first:
#
#   platform   the small layer over the operating system
#   support    logging, message formatting, diagnostics
#   abi        the packed records and wire codes of the host boundary (a leaf)
#   memory     the counting allocation functions the host reads
#   binding    value model, type registry, native conversion
#   formats    JSON, MessagePack and YAML readers
#   rest       routes, dispatch, argument binding
#   host       the plug-in object, events, outgoing requests, host services
#
# scripts/check-layers enforces the same order on the #include lines, so a
# header of a higher layer cannot slip in even where the linker would not
# notice. `kel_runtime` is the whole stack, for the plug-in, tools and tests.
#
# The global operator new/delete replacement is left out on purpose: it
# belongs only inside the plug-in's shared object (see plugin/CMakeLists.txt),
# never in a host or test process.
#
# Every path is taken from this file's own folder, so that the runtime builds
# the same as the top project and inside another one (add_subdirectory).
get_filename_component(KEL_RUNTIME_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KEL_GLOBAL_NEW_DELETE_SOURCE ${KEL_RUNTIME_ROOT}/runtime/memory/global_new_delete.cpp)
set(kel_runtime_layers)

function(kel_runtime_layer name)
  file(GLOB sources CONFIGURE_DEPENDS ${KEL_RUNTIME_ROOT}/runtime/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/global_new_delete\\.cpp$")
  # The platform layer's sources are per system, checked below.
  if(NOT sources AND NOT name STREQUAL "platform")
    message(FATAL_ERROR "runtime layer ${name}: no sources (runtime/${name}/*.cpp) found")
  endif()
  add_library(kel_${name} STATIC ${sources})
  target_include_directories(kel_${name} PUBLIC
    $<BUILD_INTERFACE:${KEL_RUNTIME_ROOT}> $<INSTALL_INTERFACE:include>)
  target_compile_options(kel_${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  set_target_properties(kel_${name} PROPERTIES EXPORT_NAME ${name})
  set(kel_runtime_layers ${kel_runtime_layers} kel_${name} PARENT_SCOPE)
endfunction()

# The platform layer has one implementation of each concern per system, in
# runtime/platform/posix/ and runtime/platform/windows/, behind the headers of
# runtime/platform/.
kel_runtime_layer(platform)
if(WIN32)
  set(kel_platform_system windows)
else()
  set(kel_platform_system posix)
endif()
file(GLOB kel_platform_system_sources CONFIGURE_DEPENDS
  ${KEL_RUNTIME_ROOT}/runtime/platform/${kel_platform_system}/*.cpp)
if(NOT kel_platform_system_sources)
  message(FATAL_ERROR "platform layer: no sources (runtime/platform/${kel_platform_system}/*.cpp) found")
endif()
target_sources(kel_platform PRIVATE ${kel_platform_system_sources})
target_link_libraries(kel_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(WIN32)
  # Windows 7 is the oldest system with every call the layer makes.
  target_compile_definitions(kel_platform PRIVATE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(kel_platform PRIVATE bcrypt)
else()
  target_link_libraries(kel_platform PRIVATE OpenSSL::Crypto)
endif()

kel_runtime_layer(support)
target_link_libraries(kel_support PUBLIC kel_platform)

kel_runtime_layer(abi)

kel_runtime_layer(memory)
target_link_libraries(kel_memory PUBLIC kel_abi PRIVATE kel_platform)

kel_runtime_layer(binding)
target_link_libraries(kel_binding PUBLIC kel_memory kel_abi kel_support kel_platform)

kel_runtime_layer(formats)
# The readers' libraries are the build machine's: an installed runtime finds
# libyaml again where it is used (cmake/KelPluginRuntimeConfig.cmake.in).
target_link_libraries(kel_formats PUBLIC kel_binding
  PRIVATE $<BUILD_INTERFACE:kel_rapidjson> $<BUILD_INTERFACE:kel_libyaml>)
target_link_libraries(kel_formats INTERFACE $<INSTALL_INTERFACE:KelPluginRuntime::libyaml>)

kel_runtime_layer(rest)
target_link_libraries(kel_rest PUBLIC kel_formats kel_binding)

kel_runtime_layer(host)
target_link_libraries(kel_host PUBLIC kel_rest kel_formats kel_binding)

add_library(kel_runtime INTERFACE)
target_link_libraries(kel_runtime INTERFACE kel_host)
set_target_properties(kel_runtime PROPERTIES EXPORT_NAME runtime)
# The names an outside project sees (cmake/KelPluginRuntimeConfig.cmake.in),
# so that kel_add_plugin links the same target in the tree and outside it.
add_library(KelPluginRuntime::runtime ALIAS kel_runtime)

include(${CMAKE_CURRENT_LIST_DIR}/KelPlugin.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/RuntimePackage.cmake)
