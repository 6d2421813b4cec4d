// The child run's hand-off: load the main library from the run directory, where the parent
// extracted it, and give the process over to its run_code export.
#include "launcher/handoff.h"

#include <windows.h>
// After windows.h: it builds on its types.
#include <winternl.h>

#include "launcher/missing_library.h"
#include "support/fail.h"
#include "support/handle.h"

// Whether two mapped views are of the same file (ntdll; the first must be an image's view).
extern "C" NTSTATUS NTAPI NtAreMappedFilesTheSame(PVOID first_view, PVOID second_view);

// The main library's own directory, the user directories (the run directory) and the system
// directory; never the launcher's directory, the current directory or PATH, so a dependency
// comes from the run directory or from the system and from nowhere a user could plant one.
enum { MODULE_NAME_CAPACITY = 256 };

static const DWORD main_library_search_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                               LOAD_LIBRARY_SEARCH_USER_DIRS |
                                               LOAD_LIBRARY_SEARCH_SYSTEM32;

// "Error, load DLL." with the system's reason, and where a library is missing (the system's
// "module not found"), a line that names it.
static failure main_library_load_failed(int32_t code, const wchar_t *run_dir,
                                        const wchar_t *main_library_path) {
  // The names outlive the return with the failure that quotes them.
  static wchar_t missing[MODULE_NAME_CAPACITY], needed_by[MODULE_NAME_CAPACITY];
  if (code == ERROR_MOD_NOT_FOUND &&
      module_missing_find(main_library_path, run_dir, missing, MODULE_NAME_CAPACITY, needed_by,
                          MODULE_NAME_CAPACITY)) {
    return failure_os_error_module_missing("Error, load DLL.", code, missing, needed_by);
  }
  return failure_os_error("Error, load DLL.", code);
}

// True when library was mapped from the open file checked: a view of that file and the
// library's image are views of one file, whatever paths led to either.
static bool main_library_is_file(HMODULE library, HANDLE checked) {
  handle_owned mapping(CreateFileMappingW(checked,         /* hFile */
                                          NULL,            /* lpFileMappingAttributes */
                                          PAGE_READONLY,   /* flProtect */
                                          0, 0,            /* the file's size */
                                          NULL));          /* lpName */
  if (!mapping.held()) return false;
  void *view = MapViewOfFile(mapping.value,   /* hFileMappingObject */
                             FILE_MAP_READ,   /* dwDesiredAccess */
                             0, 0,            /* dwFileOffsetHigh, dwFileOffsetLow */
                             1);              /* dwNumberOfBytesToMap: a page is enough */
  if (view == NULL) return false;
  // The image first: Wine compares only from an image's view.
  bool same = NT_SUCCESS(NtAreMappedFilesTheSame(library, view));
  UnmapViewOfFile(view);
  return same;
}

// Nothing is released: the library, the user directory and the payload stream stay until the
// process ends with run_code's result.
failure main_library_run(int argc, wchar_t **argv, const wchar_t *run_dir,
                         const wchar_t *main_library_path, HANDLE checked_file, int *result) {
  // Without it only the main library's own directory would serve its dependencies, and the
  // application's later loads by bare name (searched in System32 and the added directories
  // since the entry point) would find nothing of its own; a failure leaves exactly that, so it
  // is not examined.
  AddDllDirectory(run_dir);
  // The search flags need an absolute name: the run directory is absolute, and the path is
  // built under it.
  HMODULE library = LoadLibraryExW(main_library_path, NULL, main_library_search_flags);
  if (library == NULL) return main_library_load_failed((int32_t)GetLastError(), run_dir, main_library_path);
  if (checked_file != NULL && !main_library_is_file(library, checked_file)) {
    return failure_run_dir_moved(run_dir);
  }
  run_code_fn run_code = (run_code_fn)(void *)GetProcAddress(library, "run_code");
  if (run_code == NULL) return failure_message("Error, DLL entry point not found.");
  *result = run_code(argc, argv, main_library_path);
  return failure_none();
}
