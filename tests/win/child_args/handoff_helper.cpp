// The child run's last stage on its own: argv[1] becomes the run directory and argv[2] the
// main-library path, as the earlier stages would leave them, then main_library_run takes over
// with all of this process's arguments.
#include <windows.h>

#include "launcher/handoff.h"
#include "support/bounded.h"
#include "support/run_state.h"

enum { EXIT_USAGE = 100 };

int wmain(int argc, wchar_t **argv) {
  // As the launcher's entry point does first.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  if (argc < 3) return EXIT_USAGE;
  bounded_copy(run_dir, PATH_CAPACITY, argv[1]);
  bounded_copy(main_library_path, PATH_CAPACITY, argv[2]);
  return main_library_run(argc, argv);
}
