// The run directory's life: its path from the packed template, its creation with the run's
// access list, and its removal at the end of a parent run, when it fails and when a shutdown
// stops it.
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"

#include <wchar.h>

#include "common/launcher_symbols.h"  // run_dir_template
#include "paths/template.h"
#include "run_dir/security.h"
#include "run_dir/tree_remove.h"
#include "support/bounded.h"
#include "support/fail.h"

enum {
  REMOVE_PAUSE_MS = 100,
  REMOVE_RETRIES = 20,
};

static const ULONGLONG NO_DEADLINE = ~(ULONGLONG)0;


// The absolute run directory. Written once, on the main thread, by run_dir_compute before the
// console handler is registered; read afterwards by any thread, the shutdown threads (the
// console handler's and the session watch's) included, which is safe without a lock because
// it never changes again.
static wchar_t run_dir[PATH_CAPACITY];
// Set once this process has created the run directory (parent run only), never cleared. A
// shutdown thread may read it while the main thread is extracting; it is set only after the
// directory exists, so a directory this process did not make is never removed.
static volatile bool run_dir_created;
// The user's home directory, looked up the first time a missing ancestor is met; main thread.
static wchar_t run_dir_home[PATH_CAPACITY];
// Kept off the stack: a copy of run_dir for making it absolute, and then for its ancestors.
static wchar_t run_dir_scratch[PATH_CAPACITY];

volatile LONG run_dir_remove_attempts = 0;

void run_dir_compute(const wchar_t *argv0) { run_dir_compute_from(run_dir_template, argv0); }

void run_dir_compute_from(const wchar_t *template_text, const wchar_t *argv0) {
  template_program_set(argv0);
  // A failed expansion is reported before the text is made absolute: a part-expanded (even
  // empty) text would otherwise end inside the normalisation without a word.
  if (!template_expand(run_dir, PATH_CAPACITY, template_text)) die_expand_failed(template_text);
  DWORD length = GetFullPathNameW(run_dir,           /* lpFileName */
                                  PATH_CAPACITY,     /* nBufferLength */
                                  run_dir_scratch,   /* lpBuffer */
                                  NULL);             /* lpFilePart: not wanted */
  // 0: the query failed (an empty text, for one); the capacity or more: the size the absolute
  // path would need, which does not fit.
  if (length == 0 || length >= PATH_CAPACITY) die_abnormal();
  bounded_copy(run_dir, PATH_CAPACITY, run_dir_scratch);
}

const wchar_t *run_dir_path(void) { return run_dir; }

void run_dir_adopt(const wchar_t *path, bool created) {
  bounded_copy(run_dir, PATH_CAPACITY, path);
  run_dir_created = created;
}

static bool dir_is_drive(const wchar_t *path) {
  return path[0] != L'\0' && path[1] == L':' && path[2] == L'\0';
}

static bool dir_is_home(const wchar_t *path) {
  if (run_dir_home[0] == L'\0' && !template_expand(run_dir_home, PATH_CAPACITY, L"{HOME}")) {
    die_expand_failed(L"{HOME}");
  }
  // Exact and case-sensitive, as the system spells the home directory.
  return wcscmp(path, run_dir_home) == 0;
}

bool dir_chain_make(wchar_t *path) {
  if (CreateDirectoryW(path, NULL)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return true;
  if (error != ERROR_PATH_NOT_FOUND) return false;
  // A backslash at position 0 leaves no parent to make.
  wchar_t *cut = wcsrchr(path, L'\\');
  if (cut == NULL || cut == path) return false;
  *cut = L'\0';
  bool parent = dir_is_drive(path) || dir_is_home(path) || dir_chain_make(path);
  *cut = L'\\';
  return parent && (CreateDirectoryW(path, NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
}

// The folders above the run directory (the temporary folder, say) may be missing: they are
// made like any directory, without the run's access list; they are not the run's and stay.
static bool run_dir_ancestors_make(void) {
  bounded_copy(run_dir_scratch, PATH_CAPACITY, run_dir);
  wchar_t *cut = wcsrchr(run_dir_scratch, L'\\');
  if (cut == NULL || cut == run_dir_scratch) return false;
  *cut = L'\0';
  return dir_is_drive(run_dir_scratch) || dir_chain_make(run_dir_scratch);
}

void run_dir_create(void) {
  PSECURITY_DESCRIPTOR descriptor = run_dir_security_make();
  if (descriptor == NULL) die_open_failed(run_dir);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  BOOL made = CreateDirectoryW(run_dir, &attributes);
  if (!made && GetLastError() == ERROR_PATH_NOT_FOUND && run_dir_ancestors_make()) {
    made = CreateDirectoryW(run_dir, &attributes);
  }
  LocalFree(descriptor);
  if (!made) die_open_failed(run_dir);
  run_dir_created = true;
}

static bool run_dir_delete(void) {
  InterlockedIncrement(&run_dir_remove_attempts);
  return tree_remove(run_dir);
}

void run_dir_remove_by(ULONGLONG deadline) {
  // Only a directory this process created is ever removed.
  if (!run_dir_created) return;
  if (run_dir_delete()) return;
  for (int retry = 0; retry < REMOVE_RETRIES; retry++) {
    if (deadline != NO_DEADLINE && GetTickCount64() + REMOVE_PAUSE_MS >= deadline) return;
    Sleep(REMOVE_PAUSE_MS);
    if (run_dir_delete()) return;
  }
}

void run_dir_remove(void) { run_dir_remove_by(NO_DEADLINE); }
