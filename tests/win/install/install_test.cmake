# Installs both halves into WORK/prefix, builds a copy of the example project against the
# package, runs its launcher, then changes one packed file and checks that the build packs again.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
  endif()
  set(step_out "${out}" PARENT_SCOPE)
endfunction()

function(expect_in text wanted)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${wanted}\" in:\n${text}")
  endif()
endfunction()

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
step("installing the host configuration" "${CMAKE_COMMAND}" --install "${HOST_BUILD}" --prefix "${prefix}")
step("installing the Windows configuration" "${CMAKE_COMMAND}" --install "${WIN_BUILD}" --prefix "${prefix}")
# The runtime's files as the packer looks for them.
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/runtime_files.cmake")
list(TRANSFORM STOWAWAY_RUNTIME_FILES PREPEND lib/stowaway/ OUTPUT_VARIABLE runtime_files)
foreach(file bin/stowaway-pack ${runtime_files}
             lib/cmake/Stowaway/StowawayConfig.cmake lib/cmake/Stowaway/StowawayConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()

# A copy of the example, so the test can change one of its files.
file(COPY "${EXAMPLE}/" DESTINATION "${WORK}/src")
step("configuring the example" "${CMAKE_COMMAND}" -S "${WORK}/src" -B "${WORK}/build" -G "${GENERATOR}"
     "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DStowaway_DIR=${prefix}/lib/cmake/Stowaway")
step("building the example" "${CMAKE_COMMAND}" --build "${WORK}/build")

# The emulator runs the launcher in the project's private Wine prefix.
step("running the example" "${EMULATOR}" "${WORK}/build/greeter.exe" one "two words")
expect_in("${step_out}" "Hello from the greeter.")
expect_in("${step_out}" "argument 1: one")
expect_in("${step_out}" "argument 2: two words")
expect_in("${step_out}" "notes.txt: packed from FILES")
expect_in("${step_out}" "motd.txt: packed from DIRECTORY")
expect_in("${step_out}" "\\greeter-")
step("listing the example" "${prefix}/bin/stowaway-pack" --list "${WORK}/build/greeter.exe")
expect_in("${step_out}" "run directory: {TEMP}\\greeter-{PID}-{RANDOM}")
expect_in("${step_out}" " greeter.dll\n")
expect_in("${step_out}" " words.dll\n")

# A changed input is packed again by the next build.
file(WRITE "${WORK}/src/assets/motd.txt" "changed after the first build")
step("building the example again" "${CMAKE_COMMAND}" --build "${WORK}/build")
step("running the example again" "${EMULATOR}" "${WORK}/build/greeter.exe")
expect_in("${step_out}" "motd.txt: changed after the first build")
