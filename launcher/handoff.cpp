// The child run's hand-off: load the main library from the run directory, where the parent
// extracted it, and give the process over to its run_code export.
#include "launcher/handoff.h"

#include <windows.h>

#include "launcher/missing.h"
#include "support/fail.h"

// The main library's own directory, the user directories (the run directory) and the system
// directory; never the launcher's directory, the current directory or PATH, so a dependency
// comes from the run directory or from the system and from nowhere a user could plant one.
enum { MODULE_NAME_CAPACITY = 256 };

static const DWORD main_library_search_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                               LOAD_LIBRARY_SEARCH_USER_DIRS |
                                               LOAD_LIBRARY_SEARCH_SYSTEM32;

// "Error, load DLL." with the system's reason, and where a library is missing (the system's
// "module not found"), a line that names it.
[[noreturn]] static void main_library_load_failed(int32_t code, const wchar_t *run_dir,
                                                  const wchar_t *main_library_path) {
  wchar_t missing[MODULE_NAME_CAPACITY], needed_by[MODULE_NAME_CAPACITY];
  if (code == ERROR_MOD_NOT_FOUND &&
      module_missing_find(main_library_path, run_dir, missing, MODULE_NAME_CAPACITY, needed_by,
                          MODULE_NAME_CAPACITY)) {
    die_os_error_module_missing("Error, load DLL.", code, missing, needed_by);
  }
  die_os_error("Error, load DLL.", code);
}

// Nothing is released: the library, the user directory and the payload stream stay until the
// process ends with run_code's result.
int main_library_run(int argc, wchar_t **argv, const wchar_t *run_dir,
                     const wchar_t *main_library_path) {
  // Without it only the main library's own directory would serve its dependencies, and the
  // application's later loads by bare name (searched in System32 and the added directories
  // since the entry point) would find nothing of its own; a failure leaves exactly that, so it
  // is not examined.
  AddDllDirectory(run_dir);
  // The search flags need an absolute name: the run directory is absolute, and the path is
  // built under it.
  HMODULE library = LoadLibraryExW(main_library_path, NULL, main_library_search_flags);
  if (library == NULL) main_library_load_failed((int32_t)GetLastError(), run_dir, main_library_path);
  run_code_fn run_code = (run_code_fn)(void *)GetProcAddress(library, "run_code");
  if (run_code == NULL) die("Error, DLL entry point not found.");
  return run_code(argc, argv, main_library_path);
}
