// The launcher's executable path in plain and resolved form, and path normalisation.
#include "support/exe_path.h"
#include "support/exe_path_internal.h"

#include <stdlib.h>
#include <windows.h>

#include "support/bounded.h"
#include "support/fail.h"
#include "support/handle.h"

// Filled once each on first use, on the main thread; read by role detection (resolved) and
// child launch (plain, for the child's process creation and TOLVAR_ONEFILE_DIRECTORY). A cache
// counts as filled when its first unit is not NUL.
static wchar_t exe_path_plain_cache[EXE_PATH_CAPACITY];
static wchar_t exe_path_resolved_cache[EXE_PATH_CAPACITY];

// The module's file name into cache. A name that does not fit comes back cut short with the
// full capacity as its length: the child would be started from, and roles compared against, a
// path that names another file or none.
static void exe_path_query(wchar_t *cache) {
  DWORD length = GetModuleFileNameW(NULL, cache, EXE_PATH_CAPACITY);
  if (length == 0 || length >= EXE_PATH_CAPACITY) die_abnormal();
}

const wchar_t *exe_path_plain(void) {
  if (exe_path_plain_cache[0] == L'\0') exe_path_query(exe_path_plain_cache);
  return exe_path_plain_cache;
}

const wchar_t *exe_path_resolved(void) {
  if (exe_path_resolved_cache[0] != L'\0') return exe_path_resolved_cache;
  exe_path_query(exe_path_resolved_cache);
  path_resolve(exe_path_resolved_cache, EXE_PATH_CAPACITY);
  path_dir_shorten(exe_path_resolved_cache, EXE_PATH_CAPACITY);
  return exe_path_resolved_cache;
}

failure exe_file_hold(HANDLE *held) {
  // A running program's file may be renamed on Windows, and another put at its name: the child
  // run, started by path, would then be that other program, with this process's rights (an
  // elevated one, say). Held without write or delete sharing, the file can be neither.
  *held = CreateFileW(exe_path_plain(),   /* lpFileName */
                      GENERIC_READ,       /* dwDesiredAccess */
                      FILE_SHARE_READ,    /* dwShareMode: no writing, no renaming */
                      NULL,               /* lpSecurityAttributes */
                      OPEN_EXISTING,      /* dwCreationDisposition */
                      0,                  /* dwFlagsAndAttributes */
                      NULL);              /* hTemplateFile */
  if (*held == INVALID_HANDLE_VALUE) {
    return failure_os_error("Error, couldn't launch child", (int32_t)GetLastError());
  }
  return failure_none();
}

void exe_file_release(HANDLE *held) {
  HANDLE file = *held;
  *held = INVALID_HANDLE_VALUE;
  if (file != INVALID_HANDLE_VALUE && file != NULL) CloseHandle(file);
}

typedef DWORD(WINAPI *final_path_fn)(HANDLE, LPWSTR, DWORD, DWORD);

// "\\?\C:\x" becomes "C:\x"; "\\?\UNC\server\share" becomes "\\server\share". Other
// extended-length forms (a volume GUID path, say) have no shorter equivalent and stay.
void path_prefix_strip(wchar_t *path) {
  if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' && path[5] == L':') {
    wmemmove(path, path + 4, wcslen(path + 4) + 1);
  }
  if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    wmemmove(path, path + 6, wcslen(path + 6) + 1);
    path[0] = L'\\';
  }
}

void path_resolve(wchar_t *path, size_t capacity_units) {
  handle_owned file(CreateFileW(
      path,                                                   /* lpFileName */
      0,                                                      /* dwDesiredAccess: name only */
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* dwShareMode */
      NULL,                                                   /* lpSecurityAttributes */
      OPEN_EXISTING,                                          /* dwCreationDisposition */
      FILE_ATTRIBUTE_NORMAL,   /* dwFlagsAndAttributes: no backup semantics, so no directory */
      NULL));                  /* hTemplateFile */
  if (!file.held()) return;
  // Looked up at run time: systems before Vista lack the service.
  DWORD result = 0;
  final_path_fn final_path = (final_path_fn)(void *)GetProcAddress(
      GetModuleHandleA("Kernel32.dll"), "GetFinalPathNameByHandleW");
  if (final_path != NULL) {
    result = final_path(file.value,              /* hFile */
                        path,                    /* lpszFilePath */
                        (DWORD)capacity_units,   /* cchFilePath */
                        0);                      /* dwFlags: normalised, drive-letter form */
  }
  file.handle_close();
  // At or above the capacity: the units the final path would need with its NUL.
  if (result >= capacity_units) die_abnormal();
  path_prefix_strip(path);
}

void path_dir_shorten(wchar_t *path, size_t capacity_units) {
  wchar_t *last_backslash = wcsrchr(path, L'\\');
  wchar_t *file_name = NULL;
  if (last_backslash != NULL) {
    *last_backslash = L'\0';
    file_name = _wcsdup(last_backslash + 1);
    if (file_name == NULL) die_abnormal();
  }
  DWORD needed = GetShortPathNameW(path, NULL, 0);
  if (needed != 0) {
    wchar_t *short_form = (wchar_t *)malloc(((size_t)needed + 1) * sizeof(wchar_t));
    if (short_form == NULL) die_abnormal();
    DWORD written = GetShortPathNameW(path, short_form, needed);
    if (written > needed) die_abnormal();  // the short form grew between the two queries
    // 0 here: the directory vanished between the queries; keep its long form.
    if (written != 0) bounded_copy(path, capacity_units, short_form);
    free(short_form);
  }
  if (file_name != NULL) {
    bounded_append_char(path, capacity_units, L'\\');
    bounded_append(path, capacity_units, file_name);
    free(file_name);
  }
}
