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
# The zstd library the packer links, and no compiler: the packer runs no other program. The
# CMake package recommends the cross compiler and binutils it builds a user's program with.
step("reading the package's dependencies" dpkg-deb -f "${deb}" Depends)
string(STRIP "${step_out}" depends)
step("reading the package's recommendations" dpkg-deb -f "${deb}" Recommends)
string(STRIP "${step_out}" recommends)
function(package_listed list package)
  string(REPLACE "+" "\\+" pattern "${package}")
  if("${list}" MATCHES "(^|, )${pattern}( \\(|,|$)")
    set(listed TRUE PARENT_SCOPE)
  else()
    set(listed FALSE PARENT_SCOPE)
  endif()
endfunction()
package_listed("${depends}" libzstd1)
if(NOT listed)
  message(FATAL_ERROR "libzstd1 is not among the dependencies: ${depends}")
endif()
foreach(package g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64)
  package_listed("${depends}" ${package})
  if(listed)
    message(FATAL_ERROR "${package} is among the dependencies, though the packer runs no compiler: ${depends}")
  endif()
  package_listed("${recommends}" ${package})
  if(NOT listed)
    message(FATAL_ERROR "${package} is not among the recommendations: ${recommends}")
  endif()
endforeach()

set(root "${WORK}/root")
step("unpacking the package" dpkg -x "${deb}" "${root}")
# Both packers: the Linux one in bin, the Windows one beside the runtime's images.
foreach(file usr/bin/stowaway-pack usr/lib/stowaway/stowaway-pack.exe)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "not in the package: ${file}")
  endif()
endforeach()
file(WRITE "${root}/usr/include/stdio.h" "#error the Linux system's headers reached a Windows build\n")
file(COPY "${EXAMPLE}/" DESTINATION "${WORK}/src")
example_build_run("${WORK}/src" "${WORK}/build" "${root}/usr/share/stowaway/mingw-w64-x86_64.cmake"
                  "-DCMAKE_PREFIX_PATH=${root}/usr")
