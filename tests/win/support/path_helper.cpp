// Path operations seen from a separate process: a final path that does not fit ends the
// process, and the executable path depends on where the program was started from.
//   resolve PATH CAPACITY   path_resolve with that capacity, then prints the path
//   exe-path                prints the module file name, then both cached forms (resolved
//                           first) and whether a second call returns the same text and pointer
#include "tests/win/support/helper_modes.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "support/bounded.h"
#include "support/exe_path.h"

enum { EXIT_USAGE = 100 };

static wchar_t path[PATH_CAPACITY];

static int exe_path_show(void) {
  wchar_t module[PATH_CAPACITY];
  GetModuleFileNameW(NULL, module, PATH_CAPACITY);
  const wchar_t *resolved = exe_path_resolved();
  const wchar_t *plain = exe_path_plain();
  bool resolved_again = exe_path_resolved() == resolved && wcscmp(exe_path_resolved(), resolved) == 0;
  bool plain_again = exe_path_plain() == plain && wcscmp(exe_path_plain(), plain) == 0;
  printf("module=%ls\nplain=%ls\nresolved=%ls\nplain again=%s\nresolved again=%s\n", module, plain,
         resolved, plain_again ? "same" : "changed", resolved_again ? "same" : "changed");
  return 0;
}

int path_helper_run(int argc, wchar_t **argv) {
  if (argc == 2 && wcscmp(argv[1], L"exe-path") == 0) return exe_path_show();
  if (argc != 4 || wcscmp(argv[1], L"resolve") != 0) return EXIT_USAGE;
  size_t capacity = wcstoul(argv[3], NULL, 10);
  if (capacity > PATH_CAPACITY || wcslen(argv[2]) + 1 > capacity) return EXIT_USAGE;
  bounded_copy(path, PATH_CAPACITY, argv[2]);
  path_resolve(path, capacity);
  printf("%ls\n", path);
  return 0;
}
