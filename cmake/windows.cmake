# Windows-side targets shared by every module: the launcher core library, its dependencies,
# the launcher runtime that the packer links against, and helpers for the Windows tests.

# libzstd, cross-built by scripts/setup.sh from Debian's source package.
find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY NAMES libzstd.a zstd REQUIRED)

# How a launcher image is linked, beyond what the toolchain gives every program (the Universal
# CRT, page-aligned file sections, static runtimes): STOWAWAY_LAUNCHER_LINK_OPTIONS for options,
# STOWAWAY_LAUNCHER_LINK_LIBRARIES for system libraries the launcher core calls. -s strips the
# shipped image.
set(STOWAWAY_LAUNCHER_LINK_OPTIONS -municode -s -Wl,--gc-sections)
# bcrypt: the system's random generator; ntdll: the process's creator, native file calls.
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
set(STOWAWAY_LAUNCHER_FLAGS -Os -fno-exceptions -fno-rtti -nostdinc++ -D__USE_MINGW_ANSI_STDIO=0 -ffunction-sections)
target_compile_options(stowaway_core PRIVATE ${STOWAWAY_LAUNCHER_FLAGS})
stowaway_warnings(stowaway_core)

# The launcher runtime: the launcher images the packer completes, under the names it looks for
# (STOWAWAY_RUNTIME_FILE_*, from common/runtime_files.h), in one directory.
set(STOWAWAY_RUNTIME_DIR "${STOWAWAY_OUT_DIR}/lib/stowaway")
# The host configuration's tree: this one builds it first (tests/win) and packages it with its own
# (cmake/package.cmake).
set(STOWAWAY_HOST_BUILD_DIR "${STOWAWAY_OUT_DIR}/host" CACHE PATH "Binary directory of the host configuration")
# A launcher image from the entry point and ARGN beside the core: linked with its payload section
# last (launcher/payload_section.ld), into the runtime directory as file_name, and installed with
# it into PREFIX/lib/stowaway, where the packer the host configuration installs in PREFIX/bin
# looks for it.
function(stowaway_launcher_image target file_name)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE stowaway_core)
  target_compile_options(${target} PRIVATE ${STOWAWAY_LAUNCHER_FLAGS})
  set(script "${PROJECT_SOURCE_DIR}/launcher/payload_section.ld")
  target_link_options(${target} PRIVATE ${STOWAWAY_LAUNCHER_LINK_OPTIONS} "-Wl,-T,${script}")
  get_filename_component(name_we "${file_name}" NAME_WE)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name_we}" RUNTIME_OUTPUT_DIRECTORY "${STOWAWAY_RUNTIME_DIR}"
    LINK_DEPENDS "${script};${STOWAWAY_UCRT_SPECS}")
  stowaway_warnings(${target})
  stowaway_install_program(${target} lib/stowaway)
endfunction()

# GoogleTest, cross-built by scripts/setup.sh. GCC 12's win32 thread model lacks std::mutex;
# the force-included header supplies what GoogleTest needs instead.
find_package(GTest CONFIG REQUIRED)
add_library(stowaway_gtest INTERFACE)
target_link_libraries(stowaway_gtest INTERFACE GTest::gtest GTest::gtest_main)
target_compile_options(stowaway_gtest INTERFACE -include "${PROJECT_SOURCE_DIR}/cmake/gtest-win32-notification.h")
