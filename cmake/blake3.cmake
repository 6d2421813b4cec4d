# BLAKE3, the hash that vouches for a kept run directory's files and names a payload: its
# official C implementation, as Debian ships it with the Rust crate (librust-blake3-dev, which
# set-up installs), compiled into both programs from the same sources. Defines the object
# library stowaway_blake3 for the configuration at hand (and the function that makes one).
#
# The launcher carries the portable code and AVX2 (chosen at run time by the library's own
# dispatch), its C built for size, each function in a section of its own so that the link
# drops the unused ones: every page of it is in every launcher. The hashing itself is in the
# assembly: AVX2 hashed 64 MB under Wine in 26 to 60 ms on a busy machine, with or without
# SSE4.1 beside it (the AVX2 code does its own short inputs); SSE4.1 alone took 47 to 90 ms and
# would add 11 KB for machines without AVX2, which fall back to the portable code (about
# 400 MB/s), and reading the files, not hashing them, bounds the check. The C at -Os is 7.5 KB
# smaller than at -O2 and as fast; the SSE2 and AVX-512 variants would add 28 KB more. The
# packer takes them all.
file(GLOB _stowaway_blake3_candidates LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT _stowaway_blake3_candidates COMPARE NATURAL ORDER DESCENDING)
find_path(STOWAWAY_BLAKE3_DIR blake3.h HINTS ${_stowaway_blake3_candidates}
  DOC "BLAKE3's C implementation (blake3.h, blake3.c, ...)" NO_CMAKE_FIND_ROOT_PATH)
if(NOT STOWAWAY_BLAKE3_DIR)
  message(FATAL_ERROR "BLAKE3's C sources not found: install librust-blake3-dev (scripts/setup.sh does) "
                      "or set STOWAWAY_BLAKE3_DIR to a folder holding blake3.h and blake3.c")
endif()

enable_language(ASM)
# An object library of BLAKE3 for one program: the assembly of the given variants (sse2 sse41
# avx2 avx512) for the platform's ABI, the others left out of the dispatch, its C built with
# c_option. Defined in the directory whose flags it should get.
#   stowaway_blake3_library(TARGET C_OPTION VARIANT...)
function(stowaway_blake3_library target c_option)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(abi windows_gnu)
  else()
    set(abi unix)
  endif()
  set(sources blake3.c blake3_dispatch.c blake3_portable.c)
  set(definitions "")
  foreach(variant IN ITEMS sse2 sse41 avx2 avx512)
    if(variant IN_LIST ARGN)
      list(APPEND sources "blake3_${variant}_x86-64_${abi}.S")
    else()
      string(TOUPPER "BLAKE3_NO_${variant}" definition)
      list(APPEND definitions ${definition})
    endif()
  endforeach()
  list(TRANSFORM sources PREPEND "${STOWAWAY_BLAKE3_DIR}/")
  add_library(${target} OBJECT ${sources})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C>:${c_option}>)
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_include_directories(${target} INTERFACE "${STOWAWAY_BLAKE3_DIR}")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# The configuration's main program: the launcher on Windows (the packer there has its own,
# pack/CMakeLists.txt), the packer on Linux.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  stowaway_blake3_library(stowaway_blake3 -Os avx2)
  target_compile_options(stowaway_blake3 PRIVATE -ffunction-sections)
else()
  stowaway_blake3_library(stowaway_blake3 -O2 sse2 sse41 avx2 avx512)
endif()
