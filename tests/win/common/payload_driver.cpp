// The payload driver: one program for every payload file the tests hand the launcher's payload
// code, crafted by a fixture script or written by the packer. It maps the file and runs the
// reader's steps or the extraction on it, as its first argument says.
//
//   payload_driver read PAYLOAD [--length N] [--trap-alloc] [--trace] [--stats] [--ahead] STEP...
//   payload_driver extract PAYLOAD RUN_DIR [--child | --share-check | --no-thread]
//
// What each mode takes and prints: tests/win/payload/reader_driver.cpp (read) and
// tests/win/payload/extract_driver.cpp (extract). The program is linked with --wrap for the
// heap functions, the decoder call, WriteFile and CreateThread, so that the modes see (and
// steer) what the code under test does without any hook in it.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "tests/win/common/payload_driver.h"

enum { EXIT_NO_PAYLOAD = 66 };

[[noreturn]] static void payload_map_fail(const wchar_t *path, DWORD error) {
  fprintf(stderr, "payload_driver: cannot map '%ls' (error %lu)\n", path, error);
  exit(EXIT_NO_PAYLOAD);
}

// Maps the payload file read-only, as the launcher's image holds its payload: read-only pages
// backed by the file, which the reader decodes in place. The mapping stays until the process
// ends. Ends the driver when the file cannot be had.
static const unsigned char *payload_file_map(const wchar_t *path, uint64_t *length) {
  HANDLE file = CreateFileW(path,                   /* lpFileName */
                            GENERIC_READ,           /* dwDesiredAccess */
                            FILE_SHARE_READ,        /* dwShareMode */
                            NULL,                   /* lpSecurityAttributes */
                            OPEN_EXISTING,          /* dwCreationDisposition */
                            FILE_ATTRIBUTE_NORMAL,  /* dwFlagsAndAttributes */
                            NULL);                  /* hTemplateFile */
  if (file == INVALID_HANDLE_VALUE) payload_map_fail(path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) payload_map_fail(path, GetLastError());
  *length = (uint64_t)size.QuadPart;
  if (size.QuadPart == 0) {
    CloseHandle(file);
    // An empty file cannot be mapped. Its zero bytes lie at a reserved page instead, which
    // faults on any access.
    void *nothing = VirtualAlloc(NULL, 1, MEM_RESERVE, PAGE_NOACCESS);
    if (nothing == NULL) payload_map_fail(path, GetLastError());
    return (const unsigned char *)nothing;
  }
  HANDLE mapping = CreateFileMappingW(file,           /* hFile */
                                      NULL,           /* lpFileMappingAttributes */
                                      PAGE_READONLY,  /* flProtect */
                                      0,              /* dwMaximumSizeHigh: the file's size */
                                      0,              /* dwMaximumSizeLow */
                                      NULL);          /* lpName */
  if (mapping == NULL) payload_map_fail(path, GetLastError());
  const void *view = MapViewOfFile(mapping,        /* hFileMappingObject */
                                   FILE_MAP_READ,  /* dwDesiredAccess */
                                   0,              /* dwFileOffsetHigh */
                                   0,              /* dwFileOffsetLow */
                                   0);             /* dwNumberOfBytesToMap: all of it */
  if (view == NULL) payload_map_fail(path, GetLastError());
  // The view keeps what it needs of the mapping and the file.
  CloseHandle(mapping);
  CloseHandle(file);
  return (const unsigned char *)view;
}

int wmain(int argc, wchar_t **argv) {
  int (*mode)(const unsigned char *, uint64_t, int, wchar_t **) = NULL;
  if (argc >= 3 && wcscmp(argv[1], L"read") == 0) mode = payload_driver_read;
  if (argc >= 3 && wcscmp(argv[1], L"extract") == 0) mode = payload_driver_extract;
  if (mode == NULL) {
    fputs("usage: payload_driver read|extract PAYLOAD ARG...\n", stderr);
    return PAYLOAD_DRIVER_EXIT_USAGE;
  }
  uint64_t length = 0;
  const unsigned char *bytes = payload_file_map(argv[2], &length);
  return mode(bytes, length, argc - 3, argv + 3);
}
