# Signs a finished launcher in place with osslsigncode, as the POST_PACK_COMMAND of
# CMakeLists.txt (the launcher's path comes last):
#   cmake -D CERT=cert.pem -D KEY=key.pem -P sign.cmake LAUNCHER.exe
math(EXPR last "${CMAKE_ARGC} - 1")
set(launcher "${CMAKE_ARGV${last}}")
execute_process(COMMAND osslsigncode sign -certs "${CERT}" -key "${KEY}" -n "Greeter"
                        -in "${launcher}" -out "${launcher}.signed"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${launcher}.signed")
  message(FATAL_ERROR "signing ${launcher} failed")
endif()
file(RENAME "${launcher}.signed" "${launcher}")
