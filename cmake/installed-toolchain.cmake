# CMake toolchain file for Windows x86-64 programs built with Debian's MinGW-w64 GCC and packed
# with the Stowaway package installed beside it (PREFIX/share/stowaway/mingw-w64-x86_64.cmake):
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=PREFIX/share/stowaway/mingw-w64-x86_64.cmake
# is all a project needs for find_package(Stowaway) and stowaway_add_executable(). Installed by
# the host configuration (pack/CMakeLists.txt) from cmake/installed-toolchain.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The win32 thread model, which the packer links launchers with, when it is installed.
find_program(CMAKE_C_COMPILER NAMES x86_64-w64-mingw32-gcc-win32 x86_64-w64-mingw32-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES x86_64-w64-mingw32-windres REQUIRED)

# The C and C++ runtimes (libgcc, libstdc++, winpthread) linked statically into every program
# and DLL: otherwise each imports libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll,
# which no Windows has, and the packer refuses it until they are packed too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and headers come from the MinGW-w64 tree only, never from the Linux system; programs
# (the packer, code generators) from the Linux system.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Stowaway package beside this file, found whatever the modes above say: find_package takes
# Stowaway_DIR as it is, where a prefix on CMAKE_PREFIX_PATH would be looked for inside the
# MinGW-w64 tree. Not the prefix as a root of its own: for a package installed in /usr, that
# would put /usr/include and /usr/lib among the places searched for Windows headers and
# libraries. A Stowaway_DIR the user gives wins.
get_filename_component(_stowaway_toolchain_prefix "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(NOT DEFINED Stowaway_DIR)
  set(Stowaway_DIR "${_stowaway_toolchain_prefix}/lib/cmake/Stowaway")
endif()
