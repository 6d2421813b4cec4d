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
foreach(file bin/stowaway-pack ${runtime_files} include/stowaway/run_code.h
             lib/cmake/Stowaway/StowawayConfig.cmake lib/cmake/Stowaway/StowawayConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()

# A certificate of the test's own, so that the example signs its launchers (POST_PACK_COMMAND).
file(MAKE_DIRECTORY "${WORK}/cert")
step("making a certificate" openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Stowaway example"
     -addext "extendedKeyUsage=codeSigning" -keyout "${WORK}/cert/key.pem" -out "${WORK}/cert/cert.pem")

# A copy of the example, so the test can change one of its files.
file(COPY "${EXAMPLE}/" DESTINATION "${WORK}/src")
step("configuring the example" "${CMAKE_COMMAND}" -S "${WORK}/src" -B "${WORK}/build" -G "${GENERATOR}"
     "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DStowaway_DIR=${prefix}/lib/cmake/Stowaway"
     "-DGREETER_SIGN_CERT=${WORK}/cert/cert.pem" "-DGREETER_SIGN_KEY=${WORK}/cert/key.pem")
step("building the example" "${CMAKE_COMMAND}" --build "${WORK}/build")
# Both launchers were signed on the way, before they took their final names.
foreach(launcher greeter greeter-cli)
  step("verifying the signature of ${launcher}.exe"
       osslsigncode verify -in "${WORK}/build/${launcher}.exe" -CAfile "${WORK}/cert/cert.pem")
endforeach()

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
expect_in("${step_out}" "icon: yes\n")
expect_in("${step_out}" "manifest: execution level asInvoker, code page (the system's), long paths yes\n")

# The console program as the main program of its own launcher, the DLL it links packed beside
# it without being named.
step("listing the console program's launcher" "${prefix}/bin/stowaway-pack" --list "${WORK}/build/greeter-cli.exe")
string(REGEX MATCH "^[0-9]+ [^\n]*" first_entry "${step_out}")
expect_in("${first_entry}" " greeter_cli.exe")
expect_in("${step_out}" " words.dll\n")
expect_in("${step_out}" "code page UTF-8")
step("running the console program's launcher" "${EMULATOR}" "${WORK}/build/greeter-cli.exe" one "two words")
expect_in("${step_out}" "from the greeter's console program.")
expect_in("${step_out}" "argument 1: one")
expect_in("${step_out}" "argument 2: two words")

# A changed input is packed again by the next build.
file(WRITE "${WORK}/src/assets/motd.txt" "changed after the first build")
step("building the example again" "${CMAKE_COMMAND}" --build "${WORK}/build")
step("running the example again" "${EMULATOR}" "${WORK}/build/greeter.exe")
expect_in("${step_out}" "motd.txt: changed after the first build")
