# Makes a launcher seed with the packer (PACKER) from the runtime (RUNTIME) when the runtime is
# there (out/lib/stowaway after the Windows build), packing the application the arguments
# after "--" name, into TO.
#   cmake -D RUNTIME=... -D PACKER=... -D TO=... -P launcher_seed.cmake -- PACKER_ARGS...
if(NOT EXISTS "${RUNTIME}/launcher-console.exe")
  message(STATUS "no launcher runtime in ${RUNTIME}: the launcher seed is left out")
  return()
endif()
set(arguments "")
set(after FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after)
    list(APPEND arguments "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after TRUE)
  endif()
endforeach()
execute_process(COMMAND "${PACKER}" -q --level 3 --runtime "${RUNTIME}" ${arguments} -o "${TO}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the packer could not make the launcher seed ${TO}")
endif()
