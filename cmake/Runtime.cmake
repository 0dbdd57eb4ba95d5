# The plug-in runtime: one static library built from every source under runtime/.
# The global operator new/delete replacement is left out on purpose: it belongs
# only inside the plug-in's shared object (see plugin/CMakeLists.txt), never in
# a host or test process.
file(GLOB_RECURSE kel_runtime_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/runtime/*.cpp)
list(FILTER kel_runtime_sources EXCLUDE REGEX ".*/global_new_delete\\.cpp$")
set(KEL_GLOBAL_NEW_DELETE_SOURCE ${CMAKE_SOURCE_DIR}/runtime/host/global_new_delete.cpp)

add_library(kel_runtime STATIC ${kel_runtime_sources})
target_include_directories(kel_runtime PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kel_runtime PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
target_link_libraries(kel_runtime
  PUBLIC Threads::Threads ${CMAKE_DL_LIBS}
  PRIVATE kel_rapidjson kel_libyaml OpenSSL::Crypto)
# Sources that include rapidjson or yaml headers in public headers are not
# expected; the readers keep the third-party types behind their .cpp files.
target_link_libraries(kel_runtime INTERFACE kel_libyaml OpenSSL::Crypto)
