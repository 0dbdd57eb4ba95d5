# What a client team is handed, through CPack (`make dist` builds the dist
# presets and runs it; the release tests run it on the preset's own build):
#
#   Windows: kel-license-agreement-VERSION-win32.zip (the stripped DLL and
#   kel-host.exe, the example assets, README.txt, the licence notices and
#   SHA256SUMS) and kel-license-agreement-VERSION-win32-symbols.zip (the
#   debug information of both, tied to them by GNU debug links).
#
#   Linux x86_64: kel-license-agreement-VERSION-linux-x86_64.tar.gz and its
#   -symbols.tar.gz, laid out the same way, and the Debian packages
#   kel-host_VERSION_amd64.deb (kel-host in /usr/bin, the plug-in in
#   /usr/lib/kel-host/, the assets in /usr/share/kel-host/assets/) and
#   kel-host-dbgsym_VERSION_amd64.deb (the debug files under /usr/lib/debug/,
#   where a debugger looks for a debug link's file).
#
# Each component is one package: Files and Symbols are the archives, Deb and
# DebSymbols the Debian packages; cmake/cpack_generator.cmake picks the ones
# of the generator at work.
if(NOT TARGET kel-host OR NOT TARGET hsp-be-kel-license-agreement)
  return()
endif()
if(WIN32)
  set(kel_platform win32)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(kel_platform linux-x86_64)
else()
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ShipBinary.cmake)
# The DLL is copied into the client's folder of plug-ins and downloaded with
# every client update: a size limit keeps it small.
set(KEL_DLL_SIZE_LIMIT 1572864 CACHE STRING "Largest stripped size of the shipped DLL, in bytes")
if(WIN32)
  kel_ship_binary(hsp-be-kel-license-agreement MAX_SIZE ${KEL_DLL_SIZE_LIMIT})
else()
  kel_ship_binary(hsp-be-kel-license-agreement)
endif()
kel_ship_binary(kel-host)
get_property(kel_plugin_file GLOBAL PROPERTY KEL_SHIPPED_hsp-be-kel-license-agreement)
get_property(kel_host_file GLOBAL PROPERTY KEL_SHIPPED_kel-host)

# The release's entry in the changelog goes with the release.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md kel_changelog_entry
  REGEX "^## ${PROJECT_VERSION}( |$)")
if(NOT kel_changelog_entry)
  message(FATAL_ERROR "CHANGELOG.md has no entry \"## ${PROJECT_VERSION}\" for this release")
endif()

set(KEL_PACKAGE_BASE_NAME ${KEL_PRODUCT_NAME}-${PROJECT_VERSION}-${kel_platform})

# The licences of what is linked into the binaries, as the build machine's
# packages state them.
set(kel_licenses
  "rapidjson.txt=/usr/share/doc/rapidjson-dev/copyright"
  "asio.txt=/usr/share/doc/libasio-dev/copyright")
if(WIN32)
  list(APPEND kel_licenses
    "gcc-runtime-libraries.txt=/usr/share/doc/gcc-mingw-w64-base/copyright"
    "mingw-w64-and-winpthreads.txt=/usr/share/doc/mingw-w64-common/copyright"
    "libyaml.txt=/usr/share/doc/libyaml-0-2/copyright")
else()
  list(APPEND kel_licenses
    "gcc-runtime-libraries.txt=/usr/share/doc/libstdc++6/copyright")
endif()
set(kel_license_dir ${CMAKE_BINARY_DIR}/licenses)
set(kel_license_files)
foreach(entry IN LISTS kel_licenses)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  if(NOT EXISTS ${source})
    # A machine that installs packages without their documentation can still
    # build and test; only the files to ship must carry every notice.
    if(KEL_RELEASE_BUILD)
      message(FATAL_ERROR "Packaging: the licence notice ${source} is missing (scripts/install-deps)")
    endif()
    message(WARNING "Packaging: the licence notice ${source} is missing; the packages lack it")
    continue()
  endif()
  configure_file(${source} ${kel_license_dir}/${name} COPYONLY)
  list(APPEND kel_license_files ${kel_license_dir}/${name})
endforeach()
list(SORT kel_license_files)

if(WIN32)
  set(kel_readme_template ${PROJECT_SOURCE_DIR}/packaging/README-win32.txt.in)
  set(kel_readme_newlines WIN32)
else()
  set(kel_readme_template ${PROJECT_SOURCE_DIR}/packaging/README-linux.txt.in)
  set(kel_readme_newlines UNIX)
endif()
configure_file(${kel_readme_template} ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY
  NEWLINE_STYLE ${kel_readme_newlines})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(kel_asset_install PATTERN "*" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The archives: everything in one folder, found there by kel-host.
install(PROGRAMS ${KEL_SHIP_DIR}/${kel_host_file} ${KEL_SHIP_DIR}/${kel_plugin_file}
  DESTINATION . COMPONENT Files)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/assets/ DESTINATION assets COMPONENT Files)
# SHA256SUMS is filled when CPack stages the files (cmake/cpack_normalise.cmake).
file(WRITE ${CMAKE_BINARY_DIR}/packaging/SHA256SUMS "")
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${CMAKE_BINARY_DIR}/packaging/SHA256SUMS DESTINATION . COMPONENT Files)
install(FILES ${kel_license_files} DESTINATION licenses COMPONENT Files)
install(FILES ${KEL_SHIP_DIR}/${kel_host_file}.debug ${KEL_SHIP_DIR}/${kel_plugin_file}.debug
  DESTINATION . COMPONENT Symbols)

if(NOT WIN32)
  # The Debian package, where kel-host looks for an installed plug-in and
  # assets: ../lib/kel-host/ and ../share/kel-host/ beside its bin folder.
  install(PROGRAMS ${KEL_SHIP_DIR}/${kel_host_file} DESTINATION bin COMPONENT Deb)
  install(PROGRAMS ${KEL_SHIP_DIR}/${kel_plugin_file} DESTINATION lib/kel-host COMPONENT Deb)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/assets/ DESTINATION share/kel-host/assets
    COMPONENT Deb)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION share/doc/kel-host COMPONENT Deb)
  install(FILES ${kel_license_files} DESTINATION share/doc/kel-host/licenses COMPONENT Deb)
  install(FILES ${KEL_SHIP_DIR}/${kel_host_file}.debug DESTINATION lib/debug/usr/bin
    COMPONENT DebSymbols)
  install(FILES ${KEL_SHIP_DIR}/${kel_plugin_file}.debug
    DESTINATION lib/debug/usr/lib/kel-host COMPONENT DebSymbols)
endif()

# The same archive from the same commit: fixed times (the commit's, from
# SOURCE_DATE_EPOCH) and modes, set on the staged files before CPack packs
# them (cmake/cpack_normalise.cmake); the commit time is taken again when
# CPack runs if SOURCE_DATE_EPOCH is set then.
set(kel_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(kel_source_date_epoch STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE kel_source_date_epoch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT kel_source_date_epoch MATCHES "^[0-9]+$")
  set(kel_source_date_epoch 0)
endif()

set(CPACK_PACKAGE_NAME ${KEL_PRODUCT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Licence agreement back-end plug-in of a desktop game client, with its reference host")
set(CPACK_PACKAGE_FILE_NAME ${KEL_PACKAGE_BASE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_FILES_FILE_NAME ${KEL_PACKAGE_BASE_NAME})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${KEL_PACKAGE_BASE_NAME}-symbols)
set(CPACK_STRIP_FILES OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_normalise.cmake)
set(CPACK_KEL_SOURCE_DATE_EPOCH ${kel_source_date_epoch})
set(CPACK_KEL_SUMS_COMPONENT Files)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGE_CONTACT "${KEL_PRODUCT_NAME} developers <${KEL_PRODUCT_NAME}@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_DEB_PACKAGE_NAME kel-host)
  set(CPACK_DEBIAN_DEB_DESCRIPTION
    "kel-host loads the kel-license-agreement back-end plug-in, starts it and serves
its REST endpoints and an agreements page over loopback HTTP, with the example
agreement texts.")
  set(CPACK_DEBIAN_DEB_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_DEBSYMBOLS_PACKAGE_NAME kel-host-dbgsym)
  set(CPACK_DEBIAN_DEBSYMBOLS_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DEBSYMBOLS_PACKAGE_DEPENDS "kel-host (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEBSYMBOLS_DESCRIPTION "Debug symbols of kel-host and its plug-in")
endif()
include(CPack)
