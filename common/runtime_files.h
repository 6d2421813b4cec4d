/* The launcher runtime: the files the Windows build puts in its runtime directory
 * (out/lib/stowaway, or PREFIX/lib/stowaway once installed), from which the packer makes every
 * launcher. The packer checks for them before it writes one, the CMake package before it is
 * found, the tests before they pack; CMake reads the rows below from this file
 * (cmake/runtime_files.cmake), so each keeps the form X(RUNTIME_FILE_..., "name"). */
#pragma once

/* One row a file, X(ID, "file name"): the launcher images, linked by the build with their
 * payload section empty (common/payload_section.h): the console launcher's, and the windowed
 * launcher's (of the GUI subsystem: it opens no console). */
#define RUNTIME_FILES(X)                                      \
  X(RUNTIME_FILE_CONSOLE_IMAGE, "launcher-console.exe")       \
  X(RUNTIME_FILE_WINDOWED_IMAGE, "launcher-windowed.exe")

/* RUNTIME_FILE_CONSOLE_IMAGE and any others, indices into runtime_file_names. */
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
