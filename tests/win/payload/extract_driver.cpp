// The payload driver's extract mode, for the extraction cases that end the process: takes the
// run directory from its command line, opens the payload and runs the entry loop as the parent
// run, or as the child run with --child.
//
//   payload_driver extract PAYLOAD RUN_DIR [--child]
//
// A parent run creates the run directory first, as the launcher does. Output (UTF-8), when the
// run returns: "main <main-library path>" and "known <size of the known-directory list>".
// Failures end the driver as they would end the launcher, so the tests watch its exit code and
// both streams.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "payload/extract.h"
#include "payload/extract_internal.h"
#include "payload/reader.h"
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"
#include "common/payload_format.h"
#include "support/capacity.h"
#include "support/fail.h"
#include "tests/win/common/helper.h"
#include "tests/win/common/payload_driver.h"

int payload_driver_extract(const unsigned char *bytes, uint64_t length, int argc, wchar_t **argv) {
  bool child = argc == 2 && wcscmp(argv[1], L"--child") == 0;
  if (argc != 1 && !child) {
    fputs("usage: payload_driver extract PAYLOAD RUN_DIR [--child]\n", stderr);
    return PAYLOAD_DRIVER_EXIT_USAGE;
  }
  static run_dir dir;
  static wchar_t main_library_path[PATH_CAPACITY];
  static wchar_t main_name[PAYLOAD_FORMAT_NAME_CAPACITY];
  run_dir_init(&dir);
  run_dir_adopt(&dir, argv[0], false);
  failure_end_on(payload_open(bytes, length));
  if (child) {
    failure_end_on(payload_main_name_read(main_name));
  } else {
    // As the parent run does: the run directory first, then the files below it.
    failure_end_on(run_dir_create(&dir));
    failure_end_on(payload_extract_begin(main_name));
    failure_end_on(payload_extract(dir.path, dir.held, main_name));
    payload_close();
  }

  payload_main_path(main_library_path, PATH_CAPACITY, dir.path, main_name);
  fputs("main ", stdout);
  helper_print(main_library_path);
  printf("\nknown %d\n", (int)dir_known_count());
  return 0;
}
