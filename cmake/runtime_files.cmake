# The launcher runtime's file names, read from common/runtime_files.h, the list the packer
# checks: STOWAWAY_RUNTIME_FILES (every name, in the header's order) and one variable a row,
# STOWAWAY_<ID> (STOWAWAY_RUNTIME_FILE_SPECS is "ucrt.specs"). Included by the project and by
# the install test's script.
set(_stowaway_runtime_header "${CMAKE_CURRENT_LIST_DIR}/../common/runtime_files.h")
file(READ "${_stowaway_runtime_header}" _stowaway_runtime_text)
string(REGEX MATCHALL "X\\(RUNTIME_FILE_[A-Z_]+, \"[^\"]+\"\\)" _stowaway_runtime_rows "${_stowaway_runtime_text}")
set(STOWAWAY_RUNTIME_FILES)
foreach(_stowaway_row IN LISTS _stowaway_runtime_rows)
  string(REGEX MATCH "X\\((RUNTIME_FILE_[A-Z_]+), \"([^\"]+)\"\\)" _stowaway_match "${_stowaway_row}")
  set(STOWAWAY_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  list(APPEND STOWAWAY_RUNTIME_FILES "${CMAKE_MATCH_2}")
endforeach()
if(NOT STOWAWAY_RUNTIME_FILES)
  message(FATAL_ERROR "no runtime file rows found in ${_stowaway_runtime_header}")
endif()
# A changed list configures the project again.
if(CMAKE_PROJECT_NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_stowaway_runtime_header}")
endif()
