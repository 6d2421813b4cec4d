# The Debian package as a user meets it: made from the Windows configuration's CPack
# configuration (as `./stowaway package` makes it), unpacked into a scratch root (dpkg -x), and
# the example project configured against it with the toolchain file and the prefix in that root
# alone, built, and its launcher run under Wine. The root holds a Linux stdio.h where
# /usr/include/stdio.h would be, which a Windows build must never reach.
include("${CMAKE_CURRENT_LIST_DIR}/steps.cmake")

file(REMOVE_RECURSE "${WORK}")
step("making the package" "${CPACK}" --config "${WIN_BUILD}/CPackConfig.cmake" -B "${WORK}/package")
file(GLOB deb "${WORK}/package/*.deb")
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK}/package, found: ${deb}")
endif()
# The compiler and binutils it runs, the zstd library it links.
step("reading the package's dependencies" dpkg-deb -f "${deb}" Depends)
string(STRIP "${step_out}" depends)
foreach(package g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 libzstd1)
  string(REPLACE "+" "\\+" pattern "${package}")
  if(NOT depends MATCHES "(^|, )${pattern}( \\(|,|$)")
    message(FATAL_ERROR "${package} is not among the dependencies: ${depends}")
  endif()
endforeach()

set(root "${WORK}/root")
step("unpacking the package" dpkg -x "${deb}" "${root}")
file(WRITE "${root}/usr/include/stdio.h" "#error the Linux system's headers reached a Windows build\n")
file(COPY "${EXAMPLE}/" DESTINATION "${WORK}/src")
example_build_run("${WORK}/src" "${WORK}/build" "${root}/usr/share/stowaway/mingw-w64-x86_64.cmake"
                  "-DCMAKE_PREFIX_PATH=${root}/usr")
