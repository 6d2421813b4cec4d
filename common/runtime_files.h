/* The launcher runtime: the files the Windows build puts in its runtime directory
 * (out/lib/stowaway, or PREFIX/lib/stowaway once installed) and the packer links every launcher
 * with. The packer checks for them before it links, the CMake package before it is found, the
 * tests before they pack; CMake reads the rows below from this file (cmake/runtime_files.cmake),
 * so each keeps the form X(RUNTIME_FILE_..., "name"). */
#pragma once

/* One row a file, X(ID, "file name"): the launcher core, the decoder library, the specs file
 * (the Universal CRT, page-aligned sections) and the link command, one argument a line, that
 * cmake/windows.cmake writes. */
#define RUNTIME_FILES(X)                                     \
  X(RUNTIME_FILE_LAUNCHER_LIBRARY, "libstowaway-launcher.a") \
  X(RUNTIME_FILE_ZSTD_LIBRARY, "libzstd.a")                  \
  X(RUNTIME_FILE_SPECS, "ucrt.specs")                        \
  X(RUNTIME_FILE_LINK_COMMAND, "launcher-link.txt")

/* RUNTIME_FILE_LINK_COMMAND and the others, indices into runtime_file_names. */
enum runtime_file {
#define RUNTIME_FILE_ID(id, name) id,
  RUNTIME_FILES(RUNTIME_FILE_ID)
#undef RUNTIME_FILE_ID
  RUNTIME_FILE_COUNT
};

static const char *const runtime_file_names[RUNTIME_FILE_COUNT] = {
#define RUNTIME_FILE_NAME(id, name) name,
    RUNTIME_FILES(RUNTIME_FILE_NAME)
#undef RUNTIME_FILE_NAME
};
