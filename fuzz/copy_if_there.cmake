# Copies the file FROM into the folder TO when it is there (a seed that only some builds have).
#   cmake -D FROM=... -D TO=... -P copy_if_there.cmake
if(EXISTS "${FROM}")
  file(COPY "${FROM}" DESTINATION "${TO}")
else()
  message(STATUS "no ${FROM}: that seed is left out")
endif()
