// The child run's last stage on its own: argv[1] becomes the run directory and argv[2] the
// main-library path, as the earlier stages would leave them, then main_library_run takes over
// with all of this process's arguments.
#include <windows.h>

#include "launcher/handoff.h"
#include "paths/template.h"
#include "payload/extract.h"
#include "support/bounded.h"

enum { EXIT_USAGE = 100 };

int wmain(int argc, wchar_t **argv) {
  // As the launcher's entry point does first.
  SetDllDirectoryW(L"");
  if (argc < 3) return EXIT_USAGE;
  bounded_copy(run_dir, RUN_DIR_CAPACITY, argv[1]);
  bounded_copy(main_library_path, MAIN_LIBRARY_PATH_CAPACITY, argv[2]);
  return main_library_run(argc, argv);
}
