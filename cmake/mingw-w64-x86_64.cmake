# Cross-compiling toolchain for Windows x86-64 with MinGW-w64 GCC (win32 thread model).
# Every platform choice of the Windows build lives here: compilers, the Universal CRT,
# static linking, where the cross-built dependencies are found and how tests run (Wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(STOWAWAY_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "MinGW-w64 tool prefix")
find_program(CMAKE_C_COMPILER NAMES ${STOWAWAY_MINGW_PREFIX}-gcc-win32 ${STOWAWAY_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${STOWAWAY_MINGW_PREFIX}-g++-win32 ${STOWAWAY_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${STOWAWAY_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})

# The toolchain links the old msvcrt by default. The launcher wants the Universal CRT's
# behaviour (abort ends through fail-fast), so link ucrt instead: a specs file that is the
# compiler's own with msvcrt swapped for ucrt, and _UCRT so the headers match. It is made from
# the compiler in use each time a build tree is configured, inside that build tree, and written
# only when its text changes (so a changed compiler gives a fresh one, an unchanged one no
# rebuild).
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE _stowaway_specs RESULT_VARIABLE _stowaway_rc)
if(NOT _stowaway_rc EQUAL 0)
  message(FATAL_ERROR "${CMAKE_C_COMPILER} -dumpspecs failed")
endif()
string(REPLACE "-lmsvcrt" "-lucrt" _stowaway_specs "${_stowaway_specs}")
if(NOT _stowaway_specs MATCHES "-lucrt")
  message(FATAL_ERROR "no -lmsvcrt in the specs of ${CMAKE_C_COMPILER} to replace")
endif()
set(STOWAWAY_UCRT_SPECS "${CMAKE_BINARY_DIR}/ucrt.specs")
set(_stowaway_specs_old "")
if(EXISTS "${STOWAWAY_UCRT_SPECS}")
  file(READ "${STOWAWAY_UCRT_SPECS}" _stowaway_specs_old)
endif()
if(NOT _stowaway_specs_old STREQUAL _stowaway_specs)
  file(WRITE "${STOWAWAY_UCRT_SPECS}" "${_stowaway_specs}")
endif()

set(_stowaway_flags "-D_UCRT -specs=${STOWAWAY_UCRT_SPECS}")
set(CMAKE_C_FLAGS_INIT "${_stowaway_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_stowaway_flags}")
set(CMAKE_ASM_FLAGS_INIT "${_stowaway_flags}")
# Static: no MinGW runtime DLL may be needed beside the executable.
# No time stamp in the image, so the same inputs give the same bytes.
# A finished launcher is linked with these too (cmake/windows.cmake writes its link command).
set(STOWAWAY_STATIC_LINK_OPTIONS -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
list(JOIN STOWAWAY_STATIC_LINK_OPTIONS " " _stowaway_link_flags)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-specs=${STOWAWAY_UCRT_SPECS} ${_stowaway_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-specs=${STOWAWAY_UCRT_SPECS} ${_stowaway_link_flags}")

# Cross-built dependencies (libzstd, GoogleTest), installed by scripts/setup.sh into
# out/deps/mingw unless STOWAWAY_DEPS_PREFIX (cache or environment) names another prefix.
if(NOT DEFINED STOWAWAY_DEPS_PREFIX AND DEFINED ENV{STOWAWAY_DEPS_PREFIX})
  set(STOWAWAY_DEPS_PREFIX "$ENV{STOWAWAY_DEPS_PREFIX}")
endif()
if(NOT DEFINED STOWAWAY_DEPS_PREFIX)
  get_filename_component(STOWAWAY_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../out/deps/mingw" ABSOLUTE)
endif()
set(STOWAWAY_DEPS_PREFIX "${STOWAWAY_DEPS_PREFIX}" CACHE PATH "Prefix of the cross-built libzstd and GoogleTest")
# The Windows packer's full libzstd (pack/CMakeLists.txt) has a prefix of its own beside it,
# out/deps/mingw-pack, kept out of the search roots so that the launcher never finds it.
set(STOWAWAY_PACK_DEPS_PREFIX "${STOWAWAY_DEPS_PREFIX}-pack" CACHE PATH "Prefix of the Windows packer's cross-built libzstd")
set(CMAKE_FIND_ROOT_PATH /usr/${STOWAWAY_MINGW_PREFIX} "${STOWAWAY_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows test programs run under Wine, in a private prefix under out/.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
