# The same bytes from the same commit, wherever the checkout is.
#
# A Windows link puts the time of the link into the PE header; with none the
# field reads 0 in every build.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# A build to ship (the dist presets): no path of the build machine in the
# binaries or their debug information, and no default that points into this
# checkout (kel-host then finds its plug-in and assets only where an archive
# or a package puts them).
option(KEL_RELEASE_BUILD "Build the files to ship: reproducible, no paths of the build machine" OFF)
if(KEL_RELEASE_BUILD)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
  if(KEL_WINDOWS_DEPS_DIR)
    add_compile_options(-ffile-prefix-map=${KEL_WINDOWS_DEPS_DIR}=windows-deps)
  endif()
endif()
