# Windows-side targets shared by every module: the launcher core library, its dependencies,
# the launcher runtime that the packer links against, and helpers for the Windows tests.

# libzstd, cross-built by scripts/setup.sh from Debian's source package.
find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY NAMES libzstd.a zstd REQUIRED)

# How a finished launcher is linked, in one place. The packer reads the command from
# launcher-link.txt in the runtime directory (written below), so linker options for launchers
# go here: STOWAWAY_LAUNCHER_LINK_OPTIONS for options (page alignment, section layout, ...),
# STOWAWAY_LAUNCHER_LINK_LIBRARIES for system libraries the launcher core calls. The toolchain's
# static options (STOWAWAY_STATIC_LINK_OPTIONS) come first; -s strips the shipped image.
set(STOWAWAY_LAUNCHER_LINK_OPTIONS -municode -s)
# bcrypt: the system's random generator; ntdll: the process's creator.
set(STOWAWAY_LAUNCHER_LINK_LIBRARIES bcrypt ntdll)

# Every launcher module adds its sources to this one library; the entry point is kept out of
# it so that test programs can bring their own.
add_library(stowaway_core STATIC $<TARGET_OBJECTS:stowaway_blake3>)
target_include_directories(stowaway_core PUBLIC "${PROJECT_SOURCE_DIR}" "${ZSTD_INCLUDE_DIR}"
  "${STOWAWAY_BLAKE3_DIR}")
target_link_libraries(stowaway_core PUBLIC "${ZSTD_LIBRARY}" ${STOWAWAY_LAUNCHER_LINK_LIBRARIES})
# The launcher is plain procedural code over the C runtime: no exceptions, no RTTI, no C++
# library headers. Without libstdc++'s headers MinGW's own printf replacement stays out too,
# so formatted output is the Universal CRT's.
# -Os: the launcher's time goes to decoding and writing (libzstd, built -O2) and to the system,
# not to its own code, and every page of that code is in every launcher (the sections are
# page-aligned): -O2 cost a page more with no faster start.
set(STOWAWAY_LAUNCHER_FLAGS -Os -fno-exceptions -fno-rtti -nostdinc++ -D__USE_MINGW_ANSI_STDIO=0)
target_compile_options(stowaway_core PRIVATE ${STOWAWAY_LAUNCHER_FLAGS})
stowaway_warnings(stowaway_core)

# The launcher runtime: everything the packer needs to link a finished launcher, under the names
# it looks for (STOWAWAY_RUNTIME_FILE_*, from common/runtime_files.h). The two libraries are
# linked by their -l names.
set(STOWAWAY_RUNTIME_DIR "${STOWAWAY_OUT_DIR}/lib/stowaway")
# The host configuration's tree: this one builds it first (tests/win) and packages it with its own
# (cmake/package.cmake).
set(STOWAWAY_HOST_BUILD_DIR "${STOWAWAY_OUT_DIR}/host" CACHE PATH "Binary directory of the host configuration")
string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" _stowaway_launcher_name "${STOWAWAY_RUNTIME_FILE_LAUNCHER_LIBRARY}")
string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" _stowaway_zstd_name "${STOWAWAY_RUNTIME_FILE_ZSTD_LIBRARY}")
# The link command as the packer reads it: one argument a line, {RUNTIME} for the directory it
# lies in (wherever it is installed), {OBJECTS} where the payload and resource objects go.
set(_stowaway_link_lines
  "# How stowaway-pack links a launcher, written by the Windows build (cmake/windows.cmake)."
  "-specs={RUNTIME}/${STOWAWAY_RUNTIME_FILE_SPECS}"
  ${STOWAWAY_STATIC_LINK_OPTIONS}
  ${STOWAWAY_LAUNCHER_LINK_OPTIONS}
  "{OBJECTS}"
  "-L{RUNTIME}"
  "-l${_stowaway_launcher_name}"
  "-l${_stowaway_zstd_name}")
foreach(_stowaway_library IN LISTS STOWAWAY_LAUNCHER_LINK_LIBRARIES)
  list(APPEND _stowaway_link_lines "-l${_stowaway_library}")
endforeach()
list(JOIN _stowaway_link_lines "\n" _stowaway_link_text)
# Written when the project is configured (and only when its text changes), so the packer
# always finds the command that matches these lists.
set(STOWAWAY_LAUNCHER_LINK_FILE "${STOWAWAY_RUNTIME_DIR}/${STOWAWAY_RUNTIME_FILE_LINK_COMMAND}")
file(CONFIGURE OUTPUT "${STOWAWAY_LAUNCHER_LINK_FILE}" CONTENT "${_stowaway_link_text}\n" @ONLY)
function(stowaway_runtime_files)
  add_library(stowaway_launcher STATIC $<TARGET_OBJECTS:stowaway_core> $<TARGET_OBJECTS:stowaway_blake3> ${ARGN})
  target_include_directories(stowaway_launcher PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(stowaway_launcher PRIVATE ${STOWAWAY_LAUNCHER_FLAGS})
  stowaway_warnings(stowaway_launcher)
  add_custom_command(TARGET stowaway_launcher POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${STOWAWAY_RUNTIME_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:stowaway_launcher> "${STOWAWAY_RUNTIME_DIR}/${STOWAWAY_RUNTIME_FILE_LAUNCHER_LIBRARY}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ZSTD_LIBRARY}" "${STOWAWAY_RUNTIME_DIR}/${STOWAWAY_RUNTIME_FILE_ZSTD_LIBRARY}"
    VERBATIM)
  # The specs file carries link options of its own (page-aligned sections) and can change
  # without any library being rebuilt: compared at every build.
  add_custom_target(stowaway_runtime_specs ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory "${STOWAWAY_RUNTIME_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${STOWAWAY_UCRT_SPECS}" "${STOWAWAY_RUNTIME_DIR}/${STOWAWAY_RUNTIME_FILE_SPECS}"
    VERBATIM)
  add_dependencies(stowaway_launcher stowaway_runtime_specs)
  # `cmake --install` of this configuration installs the same files into
  # PREFIX/lib/stowaway, beside the packer that the host configuration installs in PREFIX/bin.
  set_target_properties(stowaway_launcher PROPERTIES OUTPUT_NAME "${_stowaway_launcher_name}")
  install(TARGETS stowaway_launcher ARCHIVE DESTINATION lib/stowaway)
  install(FILES "${ZSTD_LIBRARY}" DESTINATION lib/stowaway RENAME "${STOWAWAY_RUNTIME_FILE_ZSTD_LIBRARY}")
  install(FILES "${STOWAWAY_UCRT_SPECS}" DESTINATION lib/stowaway RENAME "${STOWAWAY_RUNTIME_FILE_SPECS}")
  install(FILES "${STOWAWAY_LAUNCHER_LINK_FILE}" DESTINATION lib/stowaway)
endfunction()

# GoogleTest, cross-built by scripts/setup.sh. GCC 12's win32 thread model lacks std::mutex;
# the force-included header supplies what GoogleTest needs instead.
find_package(GTest CONFIG REQUIRED)
add_library(stowaway_gtest INTERFACE)
target_link_libraries(stowaway_gtest INTERFACE GTest::gtest GTest::gtest_main)
target_compile_options(stowaway_gtest INTERFACE -include "${PROJECT_SOURCE_DIR}/cmake/gtest-win32-notification.h")
