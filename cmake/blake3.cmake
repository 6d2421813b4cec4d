# BLAKE3, the hash that vouches for a kept run directory's files and names a payload: its
# official C implementation, as Debian ships it with the Rust crate (librust-blake3-dev, which
# set-up installs), compiled into both programs from the same sources. Defines the object
# library stowaway_blake3 for the configuration at hand.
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

set(_stowaway_blake3_sources blake3.c blake3_dispatch.c blake3_portable.c)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(_stowaway_blake3_variants avx2)
  set(_stowaway_blake3_abi windows_gnu)
  set(_stowaway_blake3_definitions BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX512)
  set(_stowaway_blake3_c_options -Os -ffunction-sections)
else()
  set(_stowaway_blake3_variants sse2 sse41 avx2 avx512)
  set(_stowaway_blake3_abi unix)
  set(_stowaway_blake3_definitions)
  set(_stowaway_blake3_c_options -O2)
endif()
foreach(_variant IN LISTS _stowaway_blake3_variants)
  list(APPEND _stowaway_blake3_sources "blake3_${_variant}_x86-64_${_stowaway_blake3_abi}.S")
endforeach()
list(TRANSFORM _stowaway_blake3_sources PREPEND "${STOWAWAY_BLAKE3_DIR}/")

enable_language(ASM)
add_library(stowaway_blake3 OBJECT ${_stowaway_blake3_sources})
target_compile_options(stowaway_blake3 PRIVATE $<$<COMPILE_LANGUAGE:C>:${_stowaway_blake3_c_options}>)
target_compile_definitions(stowaway_blake3 PRIVATE ${_stowaway_blake3_definitions})
target_include_directories(stowaway_blake3 INTERFACE "${STOWAWAY_BLAKE3_DIR}")
set_target_properties(stowaway_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
