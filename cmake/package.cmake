# The Debian package of the packer (`./stowaway package`): CPack's DEB generator over what both
# configurations install, the host one (packer, CMake package, toolchain file, header) and this
# Windows one (the launcher runtime), into /usr. Included by the Windows configuration, which
# builds both; CPackConfig.cmake lands in its binary directory:
#   cpack --config out/win/CPackConfig.cmake -B out/package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stowaway)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packs a Windows program and its files into one self-cleaning executable")
# The long description, in lines of Debian's 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "stowaway-pack turns an application directory (a main DLL exporting
run_code, or a console program, with the DLLs and data files it needs) into a
single Windows x86-64 console executable that unpacks it into a fresh directory
on every start and removes it however the run ends. It writes the launcher
itself, from the prebuilt launcher image it carries, and needs no compiler. A
CMake package (find_package(Stowaway), stowaway_add_executable()) and a
MinGW-w64 toolchain file (/usr/share/stowaway/mingw-w64-x86_64.cmake) make
packing a build step of a project built with the MinGW-w64 cross compiler.")
set(STOWAWAY_PACKAGE_MAINTAINER "Stowaway developers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${STOWAWAY_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Both trees, each with everything it installs.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${STOWAWAY_HOST_BUILD_DIR};stowaway;ALL;/"
  "${PROJECT_BINARY_DIR};stowaway;ALL;/")
# What the packer links (libzstd, the C++ runtime; BLAKE3 is compiled in) is all it depends on,
# and dpkg-shlibdeps finds it: it runs no other program. The CMake package and the toolchain file
# are for building a user's program with CMake and the MinGW-w64 cross compiler of the win32
# thread model, which they need and so recommend.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cmake, g++-mingw-w64-x86-64-win32, binutils-mingw-w64-x86-64")
# Wine runs what is packed (`./stowaway run` in a checkout).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS wine64)
include(CPack)
