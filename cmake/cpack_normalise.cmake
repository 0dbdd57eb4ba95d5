# Run by CPack on the staged files of each package, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every file and folder gets the commit's time and
# a fixed mode, so that the archive's bytes depend on the commit alone, not
# on when or with which umask the build ran; the archives' main package also
# gets its SHA256SUMS.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch "${CPACK_KEL_SOURCE_DATE_EPOCH}")
endif()
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${stage}")
  message(FATAL_ERROR "cpack_normalise: no staging folder ${stage}")
endif()

# The archive of the main component gets a SHA256SUMS of its other files, at
# its top, in the format of sha256sum -c. Each component is staged in a
# folder of its name, holding the archive's top folder. CPack packs the files
# that were installed, so the file is installed empty and filled here.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB tops LIST_DIRECTORIES true "${stage}/${CPACK_KEL_SUMS_COMPONENT}/*")
  foreach(top IN LISTS tops)
    if(NOT IS_DIRECTORY "${top}")
      continue()
    endif()
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${top}" "${top}/*")
    list(REMOVE_ITEM files SHA256SUMS)
    list(SORT files)
    set(sums "")
    foreach(f IN LISTS files)
      file(SHA256 "${top}/${f}" hash)
      string(APPEND sums "${hash}  ${f}\n")
    endforeach()
    file(WRITE "${top}/SHA256SUMS" "${sums}")
  endforeach()
endif()

execute_process(COMMAND find "${stage}" -type d -exec chmod 0755 {} +)
execute_process(COMMAND find "${stage}" -type f -perm /u+x -exec chmod 0755 {} +)
execute_process(COMMAND find "${stage}" -type f ! -perm /u+x -exec chmod 0644 {} +)
execute_process(COMMAND find "${stage}" -exec touch -h -d "@${epoch}" {} +
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack_normalise: could not set the times of ${stage}")
endif()
