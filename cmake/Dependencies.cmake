# Third-party libraries, all from the distribution's packages.
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
add_library(kel_rapidjson INTERFACE)
target_include_directories(kel_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})

find_path(YAML_INCLUDE_DIR yaml.h REQUIRED)
find_library(YAML_LIBRARY NAMES yaml REQUIRED)
add_library(kel_libyaml INTERFACE)
target_include_directories(kel_libyaml SYSTEM INTERFACE ${YAML_INCLUDE_DIR})
target_link_libraries(kel_libyaml INTERFACE ${YAML_LIBRARY})

if(KEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
