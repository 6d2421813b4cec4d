// Extraction driver for the extraction tests: takes the run directory from its command line,
// opens the payload linked into it and runs the entry loop as the parent run, or as the child
// run with --child.
//
//   driver RUN_DIR [--child]
//
// Output (UTF-8): "main <main-library path>", "started <flag before> <flag after>" and
// "known <size of the known-directory list>". Failures end the driver inside the loop, so the
// tests watch its exit code and both streams.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "paths/template.h"
#include "payload/extract.h"
#include "payload/extract_internal.h"
#include "payload/reader.h"
#include "support/bounded.h"
#include "support/run_state.h"

enum { EXIT_USAGE = 64 };

static void utf8_print(const wchar_t *text) {
  static char narrow[4 * 4096 + 1];
  int length = WideCharToMultiByte(CP_UTF8,         /* CodePage */
                                   0,               /* dwFlags */
                                   text,            /* lpWideCharStr */
                                   -1,              /* cchWideChar: NUL-terminated */
                                   narrow,          /* lpMultiByteStr */
                                   sizeof narrow,   /* cbMultiByte */
                                   NULL,            /* lpDefaultChar */
                                   NULL);           /* lpUsedDefaultChar */
  if (length == 0) narrow[0] = '\0';
  fputs(narrow, stdout);
}

int wmain(int argc, wchar_t **argv) {
  bool child = argc == 3 && wcscmp(argv[2], L"--child") == 0;
  if (argc != 2 && !child) {
    fputs("usage: driver RUN_DIR [--child]\n", stderr);
    return EXIT_USAGE;
  }
  bounded_copy(run_dir, PATH_CAPACITY, argv[1]);
  bool started_before = run_dir_created;
  payload_open();
  payload_extract(child);
  if (!child) payload_close();

  fputs("main ", stdout);
  utf8_print(main_library_path);
  printf("\nstarted %d %d\nknown %d\n", started_before, run_dir_created, (int)dir_known_count());
  return 0;
}
