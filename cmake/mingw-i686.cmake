# 32-bit x86 Windows, cross-built on Debian with mingw-w64 (the posix thread
# model, which std::thread and std::mutex need with GCC 12).
#
# Libraries Debian ships no Windows build of (libyaml, GoogleTest) are built
# by scripts/install-windows-deps into KEL_WINDOWS_DEPS_DIR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(kel_mingw_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${kel_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kel_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${kel_mingw_triple}-windres)
set(CMAKE_AR ${kel_mingw_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${kel_mingw_triple}-gcc-ranlib-posix CACHE FILEPATH "")
set(KEL_MINGW_OBJDUMP ${kel_mingw_triple}-objdump CACHE FILEPATH "objdump that reads PE files")

get_filename_component(kel_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED KEL_WINDOWS_DEPS_DIR)
  set(KEL_WINDOWS_DEPS_DIR "${kel_source_dir}/build/windows-deps")
endif()
set(KEL_WINDOWS_DEPS_DIR "${KEL_WINDOWS_DEPS_DIR}" CACHE PATH "Windows builds of third-party libraries")
# try_compile projects see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEL_WINDOWS_DEPS_DIR)

set(CMAKE_FIND_ROOT_PATH /usr/${kel_mingw_triple} ${KEL_WINDOWS_DEPS_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread go into each binary, so that the
# plug-in and the programs need nothing but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine on the build machine (CTest and GoogleTest's
# test discovery both go through the emulator).
find_program(KEL_WINE wine)
if(KEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEL_WINE})
endif()
