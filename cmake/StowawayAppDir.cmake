# Assembles the application directory of a stowaway_add_executable() launcher afresh, from the
# list of inputs it wrote (StowawayConfig.cmake): the files placed at the top, then the files of
# its DIRECTORY arguments at their paths. Installed beside the package's configuration file.
#   cmake -D NAME=launcher -D INPUTS=NAME.stowaway/inputs-CONFIG.cmake -D APP=NAME.stowaway/app
#         -P StowawayAppDir.cmake
include("${INPUTS}")  # sets top and tree

file(REMOVE_RECURSE "${APP}")
file(MAKE_DIRECTORY "${APP}")
set(placed)  # every path written so far, then the file it came from
set(sources)

# Copies source to place, a path inside the application directory. The same file twice (a DLL
# that two targets link) is one entry; two files for one place would leave one of them unpacked.
function(app_place source place)
  list(FIND placed "${place}" at)
  if(at GREATER -1)
    list(GET sources ${at} earlier)
    if(earlier STREQUAL source)
      return()
    endif()
    message(FATAL_ERROR "stowaway_add_executable(${NAME}): ${earlier} and ${source} would both be packed as ${place}")
  endif()
  get_filename_component(parent "${APP}/${place}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY_FILE "${source}" "${APP}/${place}")
  set(placed ${placed} "${place}" PARENT_SCOPE)
  set(sources ${sources} "${source}" PARENT_SCOPE)
endfunction()

foreach(source IN LISTS top)
  if(NOT source STREQUAL "")
    get_filename_component(place "${source}" NAME)
    app_place("${source}" "${place}")
  endif()
endforeach()
list(LENGTH tree count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(at RANGE 0 ${last} 2)
    math(EXPR next "${at} + 1")
    list(GET tree ${at} source)
    list(GET tree ${next} place)
    app_place("${source}" "${place}")
  endforeach()
endif()
