# Read by CPack once per generator (CPACK_PROJECT_CONFIG_FILE): the archives
# are made of the components Files and Symbols, the Debian packages of Deb
# and DebSymbols, each component one package.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Deb DebSymbols)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_COMPONENTS_ALL Files Symbols)
endif()
