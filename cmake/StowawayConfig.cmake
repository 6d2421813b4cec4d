# Stowaway's CMake package: the packer (stowaway-pack) and stowaway_add_executable(), which packs
# a main-library target and its files into a one-file launcher NAME.exe as an ordinary build
# step. Installed as PREFIX/lib/cmake/Stowaway; the packer is PREFIX/bin/stowaway-pack and finds
# its launcher runtime in PREFIX/lib/stowaway.
cmake_minimum_required(VERSION 3.21)  # $<TARGET_RUNTIME_DLLS>

get_filename_component(_stowaway_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(STOWAWAY_PACK_EXECUTABLE "${_stowaway_prefix}/bin/stowaway-pack")
if(NOT EXISTS "${STOWAWAY_PACK_EXECUTABLE}")
  set(Stowaway_FOUND FALSE)
  set(Stowaway_NOT_FOUND_MESSAGE "the packer ${STOWAWAY_PACK_EXECUTABLE} is missing: install the host configuration (cmake --install out/host --prefix ${_stowaway_prefix})")
  return()
endif()
foreach(_stowaway_file libstowaway-launcher.a libzstd.a ucrt.specs launcher-link.txt)
  if(NOT EXISTS "${_stowaway_prefix}/lib/stowaway/${_stowaway_file}")
    set(Stowaway_FOUND FALSE)
    set(Stowaway_NOT_FOUND_MESSAGE "the launcher runtime in ${_stowaway_prefix}/lib/stowaway is incomplete: install the Windows configuration (cmake --install out/win --prefix ${_stowaway_prefix})")
    return()
  endif()
endforeach()

# stowaway_add_executable(NAME MAIN_LIBRARY <target> [FILES ...] [DIRECTORY dir]
#                         [RUN_DIR template] [EXECUTION_LEVEL level]
#                         [COMPANY text] [PRODUCT text] [VERSION text])
#
# Adds the target NAME (built by default) that writes NAME.exe into the current binary
# directory. The application directory it packs is assembled afresh on every pack from:
#   - the main library target's DLL and the DLLs of the shared-library targets it links
#     ($<TARGET_RUNTIME_DLLS>);
#   - FILES: files (relative to the current source directory) or targets (their main file),
#     each placed at the top of the application directory;
#   - DIRECTORY: every file under dir, keeping its path relative to dir.
# RUN_DIR, EXECUTION_LEVEL, COMPANY, PRODUCT and VERSION become the packer's --run-dir,
# --execution-level, --company, --product and --version. NAME.exe is packed again whenever
# one of these inputs or the packer changes; a file added under DIRECTORY is seen when the
# project is next configured, which the build does by itself.
function(stowaway_add_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAIN_LIBRARY;DIRECTORY;RUN_DIR;EXECUTION_LEVEL;COMPANY;PRODUCT;VERSION" "FILES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stowaway_add_executable(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_MAIN_LIBRARY OR NOT TARGET "${arg_MAIN_LIBRARY}")
    message(FATAL_ERROR "stowaway_add_executable(${name}): MAIN_LIBRARY must name a shared-library target")
  endif()
  set(main "${arg_MAIN_LIBRARY}")
  set(app "${CMAKE_CURRENT_BINARY_DIR}/${name}.stowaway/app")
  set(exe "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")

  set(depends "${main}" "${STOWAWAY_PACK_EXECUTABLE}")
  set(files)
  foreach(item IN LISTS arg_FILES)
    if(TARGET "${item}")
      list(APPEND files "$<TARGET_FILE:${item}>")
      list(APPEND depends "${item}")
    else()
      get_filename_component(path "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND files "${path}")
      list(APPEND depends "${path}")
    endif()
  endforeach()
  set(directory_copy)
  if(DEFINED arg_DIRECTORY)
    get_filename_component(dir "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
    list(APPEND depends ${dir_files})

    set(directory_copy COMMAND "${CMAKE_COMMAND}" -E copy_directory "${dir}" "${app}")
  endif()

  set(pack_options)
  foreach(setting RUN_DIR EXECUTION_LEVEL COMPANY PRODUCT VERSION)
    if(DEFINED arg_${setting})
      string(TOLOWER "--${setting}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND pack_options "${option}" "${arg_${setting}}")
    endif()
  endforeach()

  add_custom_command(OUTPUT "${exe}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${app}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${app}"
    ${directory_copy}
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${main}>" "$<TARGET_RUNTIME_DLLS:${main}>" ${files} "${app}"
    COMMAND "${STOWAWAY_PACK_EXECUTABLE}" ${pack_options} --main "$<TARGET_FILE_NAME:${main}>" -o "${exe}" -- "${app}"
    DEPENDS ${depends}
    COMMENT "Packing ${name}.exe"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${exe}")
endfunction()
