cmake_minimum_required(VERSION 3.25)
# Checks a Windows DLL as the host sees it, from `objdump -p`:
#   cmake -DOBJDUMP=... -DFILE=x.dll -DEXPORTS=a;b -P check_pe_file.cmake
# The file must be a 32-bit x86 PE (PE32, i386), export exactly the names in
# EXPORTS, undecorated, and import only DLLs that every Windows has, so that
# nothing of the compiler's runtime has to be shipped beside it.
foreach(var OBJDUMP FILE EXPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_pe_file: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${FILE}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed: ${dump_error}")
endif()

set(failures "")
if(NOT dump MATCHES "file format pei-i386")
  list(APPEND failures "not an i386 PE file")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  list(APPEND failures "not PE32")
endif()

# The names listed after the export name table, one "[ n] name" line each.
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_at)
if(table_at GREATER -1)
  string(SUBSTRING "${dump}" ${table_at} -1 table)
  string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND exports "${name}")
  endforeach()
endif()
if(NOT exports STREQUAL EXPORTS)
  list(APPEND failures "exports are [${exports}], expected [${EXPORTS}]")
endif()

# Windows' own libraries, including the system's C runtime that mingw-w64
# builds against. Compared in lower case: import names keep whatever case the
# import library gave them.
set(system_dlls
  advapi32.dll bcrypt.dll kernel32.dll msvcrt.dll ntdll.dll user32.dll ws2_32.dll
  mswsock.dll shell32.dll ole32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(entry IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower IN_LIST system_dlls)
    list(APPEND failures "imports ${dll}, which is not a Windows system DLL")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${FILE}:\n  ${text}")
endif()
message(STATUS "${FILE}: PE32 i386, exports [${exports}], imports only system DLLs")
