// The child run's last stage on its own: argv[1] is the run directory and argv[2] the
// main-library path, as the earlier stages would leave them, then main_library_run takes over
// with all of this process's arguments. STOWAWAY_TEST_CHECKED_FILE, when set, names the file
// that stands for the main library as a kept run directory's check holds it.
#include <windows.h>

#include "launcher/handoff.h"
#include "tests/win/common/helper.h"

enum { EXIT_USAGE = 100 };

int wmain(int argc, wchar_t **argv) {
  // As the launcher's entry point does first.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  if (argc < 3) return EXIT_USAGE;
  HANDLE checked = NULL;
  wchar_t checked_path[MAX_PATH];
  if (GetEnvironmentVariableW(L"STOWAWAY_TEST_CHECKED_FILE", checked_path, MAX_PATH) - 1 < MAX_PATH - 1) {
    checked = CreateFileW(checked_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (checked == INVALID_HANDLE_VALUE) return EXIT_USAGE;
  }
  int result = 0;
  failure_end_on(main_library_run(argc, argv, argv[1], argv[2], checked, &result));
  return result;
}
