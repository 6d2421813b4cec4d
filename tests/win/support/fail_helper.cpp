// Ends through the failure operation named by the first argument, so that a test can see its
// streams and exit status from outside the process.
//   die | os-error CODE | open-failed PATH | expand-failed TEMPLATE | abnormal
//   module-missing MISSING NEEDED_BY: prints the missing-library line and returns 0.
//   pending die|os-error|open-failed|abnormal: leaves unflushed standard output and an exit
//                                              handler behind first.
#include "tests/win/support/helper_modes.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "support/fail.h"

enum { EXIT_USAGE = 100 };

static void pending_handler(void) { fputs("exit handler ran\n", stdout); }

int fail_helper_run(int argc, wchar_t **argv) {
  if (argc < 2) return EXIT_USAGE;
  const wchar_t *mode = argv[1];
  if (wcscmp(mode, L"die") == 0) die("Error, couldn't allocate memory.");
  if (wcscmp(mode, L"abnormal") == 0) die_abnormal();
  if (argc < 3) return EXIT_USAGE;
  if (wcscmp(mode, L"os-error") == 0) {
    // Parsed unsigned so that codes like 0x80070005 arrive with all 32 bits.
    die_os_error("Error, couldn't launch child", (int32_t)wcstoul(argv[2], NULL, 0));
  }
  if (wcscmp(mode, L"open-failed") == 0) die_open_failed(argv[2]);
  if (wcscmp(mode, L"expand-failed") == 0) die_expand_failed(argv[2]);
  if (wcscmp(mode, L"module-missing") == 0 && argc >= 4) {
    note_module_missing(argv[2], argv[3]);
    return 0;
  }
  if (wcscmp(mode, L"pending") == 0) {
    // Standard output goes to a file here, so it is fully buffered: nothing is written yet.
    fputs("pending ", stdout);
    atexit(pending_handler);
    if (wcscmp(argv[2], L"die") == 0) die("Error, couldn't allocate memory.");
    if (wcscmp(argv[2], L"os-error") == 0) die_os_error("Error, load DLL.", 0x2000ABCD);
    if (wcscmp(argv[2], L"open-failed") == 0) die_open_failed(L"x.dll");
    if (wcscmp(argv[2], L"abnormal") == 0) die_abnormal();
  }
  return EXIT_USAGE;
}
