# Third-party libraries, all from the distribution's packages. For Windows,
# libyaml and GoogleTest are cross-built from Debian's sources into
# KEL_WINDOWS_DEPS_DIR (scripts/install-windows-deps), and the MD5 digest comes
# from the system's own cryptography library instead of OpenSSL.
find_package(Threads REQUIRED)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
add_library(kel_rapidjson INTERFACE)
target_include_directories(kel_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})

find_path(YAML_INCLUDE_DIR yaml.h REQUIRED)
find_library(YAML_LIBRARY NAMES yaml REQUIRED)
add_library(kel_libyaml INTERFACE)
target_include_directories(kel_libyaml SYSTEM INTERFACE ${YAML_INCLUDE_DIR})
target_link_libraries(kel_libyaml INTERFACE ${YAML_LIBRARY})
if(WIN32)
  # The Windows build of libyaml is the static library; without this yaml.h
  # declares its functions as imported from a DLL.
  target_compile_definitions(kel_libyaml INTERFACE YAML_DECLARE_STATIC)
endif()

if(KEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
