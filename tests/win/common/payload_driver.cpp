// The payload driver: the extraction in a process of its own, for the cases that watch how the
// process ends (an abnormal end, a failure line and exit code 2); everything else the payload
// tests run in their own process. It maps a payload file that a fixture script crafted or the
// packer wrote and runs the extraction on it.
//
//   payload_driver extract PAYLOAD RUN_DIR [--child]
//
// What the mode takes and prints: tests/win/payload/extract_driver.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "tests/win/common/payload_driver.h"
#include "tests/win/payload/payload_map.h"

enum { EXIT_NO_PAYLOAD = 66 };

int wmain(int argc, wchar_t **argv) {
  if (argc < 3 || wcscmp(argv[1], L"extract") != 0) {
    fputs("usage: payload_driver extract PAYLOAD ARG...\n", stderr);
    return PAYLOAD_DRIVER_EXIT_USAGE;
  }
  uint64_t length = 0;
  DWORD error = ERROR_SUCCESS;
  // The mapping stays until the process ends.
  const unsigned char *bytes = payload_file_map(argv[2], &length, &error);
  if (bytes == NULL) {
    fprintf(stderr, "payload_driver: cannot map '%ls' (error %lu)\n", argv[2], error);
    return EXIT_NO_PAYLOAD;
  }
  return payload_driver_extract(bytes, length, argc - 3, argv + 3);
}
