# What the package tests share (install_test.cmake, deb_test.cmake): running a step, checking
# its output, and building and running the example project against an installed package.
cmake_minimum_required(VERSION 3.21)

# Runs a command; a failure ends the test with its output. Its standard output is left in
# step_out.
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

function(expect_not_in text unwanted)
  string(FIND "${text}" "${unwanted}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "did not expect \"${unwanted}\" in:\n${text}")
  endif()
endfunction()

# Configures the example copied to SOURCE in BUILD with the installed toolchain file and the
# extra arguments given, builds it, and runs its main launcher through the emulator (the
# project's Wine prefix), which must show both data files and the arguments.
function(example_build_run source build toolchain)
  step("configuring the example" "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
       "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" ${ARGN})
  step("building the example" "${CMAKE_COMMAND}" --build "${build}")
  step("running the example" "${EMULATOR}" "${build}/greeter.exe" one "two words")
  expect_in("${step_out}" "Hello from the greeter.")
  expect_in("${step_out}" "argument 1: one")
  expect_in("${step_out}" "argument 2: two words")
  expect_in("${step_out}" "notes.txt: packed from FILES")
  expect_in("${step_out}" "assets\\motd.txt: packed from DIRECTORY")
  expect_in("${step_out}" "\\greeter-")
endfunction()
