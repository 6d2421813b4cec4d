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
# compiler's own with msvcrt swapped for ucrt, and _UCRT so the headers match. The packer links
# finished launchers with the same file, so link options every launcher needs live here too:
# --file-alignment=4096 puts every section of an executable at a page-aligned file offset.
#   Wine maps such a section from the file; one at any other offset it reads into memory
#   whole, which for the payload's read-only data costs every process start tens of
#   milliseconds and the payload's size in memory, in the child too, which reads only the
#   first record. Windows maps images either way. Libraries keep the usual 512.
get_filename_component(_stowaway_specs_dir "${CMAKE_CURRENT_LIST_DIR}/../out/specs" ABSOLUTE)
set(STOWAWAY_UCRT_SPECS "${_stowaway_specs_dir}/ucrt.specs")
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE _specs RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${CMAKE_C_COMPILER} -dumpspecs failed")
endif()
string(REPLACE "-lmsvcrt" "-lucrt" _specs "${_specs}")
string(REGEX REPLACE "(\\*link:\n[^\n]*)" "\\1 %{!shared:%{!mdll:--file-alignment=4096}}" _specs "${_specs}")
if(NOT _specs MATCHES "--file-alignment=4096")
  message(FATAL_ERROR "no *link: section in the specs of ${CMAKE_C_COMPILER}")
endif()
# Written only when it changes. Linking does not depend on it: after a change, delete the
# linked programs (or build from clean) so that they are linked again with it.
set(_old_specs "")
if(EXISTS "${STOWAWAY_UCRT_SPECS}")
  file(READ "${STOWAWAY_UCRT_SPECS}" _old_specs)
endif()
if(NOT _old_specs STREQUAL _specs)
  file(MAKE_DIRECTORY "${_stowaway_specs_dir}")
  file(WRITE "${STOWAWAY_UCRT_SPECS}" "${_specs}")
endif()

set(_stowaway_flags "-D_UCRT -specs=${STOWAWAY_UCRT_SPECS}")
set(CMAKE_C_FLAGS_INIT "${_stowaway_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_stowaway_flags}")
set(CMAKE_ASM_FLAGS_INIT "${_stowaway_flags}")
# Static: no MinGW runtime DLL may be needed beside the executable.
# No time stamp in the image, so the same inputs give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-specs=${STOWAWAY_UCRT_SPECS} -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-specs=${STOWAWAY_UCRT_SPECS} -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# Cross-built dependencies (libzstd, GoogleTest) are installed here by scripts/setup.sh.
get_filename_component(STOWAWAY_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../out/deps/mingw" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${STOWAWAY_MINGW_PREFIX} "${STOWAWAY_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows test programs run under Wine, in a private prefix under out/.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
