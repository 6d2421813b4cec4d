# Brings the other configuration of this project up to date, from a build or a test of this one
# (the two need each other's results; see CMakePresets.json): configures it from its preset when
# it has never been configured, then builds TARGETS in it (everything when none are given).
#   cmake -D SOURCE_DIR=... -D PRESET=... -D BINARY_DIR=... [-D TARGETS=a;b] -P configuration_build.cmake
if(NOT EXISTS "${BINARY_DIR}/CMakeCache.txt")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" --preset "${PRESET}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring ${BINARY_DIR} from the preset ${PRESET} failed (output above)")
  endif()
endif()
set(target_arguments "")
if(TARGETS)
  set(target_arguments --target ${TARGETS})
endif()
# The build re-runs the configuration by itself when its CMake files have changed.
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" ${target_arguments} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building ${BINARY_DIR} failed (output above)")
endif()
