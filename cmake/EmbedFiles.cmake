# kel_embed_files(<output.cpp> HEADER <header> NAMESPACE <ns> BASE_DIR <dir> FILES <names...>)
# Adds a rule that turns the files below BASE_DIR into byte arrays of a
# generated source (see embed_files.cmake), redone whenever one of them changes.
# Plain CMake at build time, so it works the same for every compiler and target.
set(KEL_EMBED_FILES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(kel_embed_files output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER;NAMESPACE;BASE_DIR" "FILES")
  list(TRANSFORM arg_FILES PREPEND ${arg_BASE_DIR}/ OUTPUT_VARIABLE paths)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${arg_HEADER}
      -DNAMESPACE=${arg_NAMESPACE} "-DFILES=${arg_FILES}" -DBASE_DIR=${arg_BASE_DIR}
      -P ${KEL_EMBED_FILES_SCRIPT}
    DEPENDS ${paths} ${KEL_EMBED_FILES_SCRIPT}
    COMMENT "Embedding ${arg_BASE_DIR}"
    VERBATIM)
endfunction()
