// The run directory's life: its path from the packed template, its creation with the run's
// access list, and its removal at the end of a parent run, when it fails and when a shutdown
// stops it.
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"

#include <wchar.h>

#include "paths/identity.h"
#include "paths/template.h"
#include "payload/section.h"
#include "run_dir/cache.h"
#include "run_dir/security.h"
#include "run_dir/tree_remove.h"
#include "support/bounded.h"
#include "support/entry_handle.h"
#include "support/fail.h"
#include "support/handle.h"

enum {
  REMOVE_PAUSE_MS = 100,
  REMOVE_RETRIES = 20,
  // Folders above the run directory that a run makes and removes again; a deeper chain's
  // upper folders stay, as folders the run did not make do.
  ANCESTORS_MADE_MAX = 64,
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
// The run directory itself, held from its creation until its removal begins (see
// support/entry_handle.h): while it is held, nobody can rename it away and put another directory at
// its path. Set by the main thread right after the creation; taken (and closed) once, under
// the removal's lock, by whichever thread removes the run directory first. NULL before the
// creation and after that.
static HANDLE volatile run_dir_held;
// The folders above the run directory that this run made (the template named folders that did
// not exist), in the order made, top down: each held from its making (see
// support/entry_handle.h), so none can be swapped meanwhile, and removed bottom up once the run
// directory is gone, while empty (another run may have made its own run directory in one).
// Written by the main thread inside the stop gate; read by the removal, under its lock.
struct ancestor_made {
  wchar_t *path;
  HANDLE held;
};
static ancestor_made ancestors_made[ANCESTORS_MADE_MAX];
static int ancestors_made_count;
// The user's home directory, looked up the first time a missing ancestor is met; main thread.
static wchar_t run_dir_home[PATH_CAPACITY];
// Kept off the stack: a copy of run_dir for making it absolute, and then for its ancestors.
static wchar_t run_dir_scratch[PATH_CAPACITY];
// A launcher that keeps its run directory (run_dir/cache.h): the kept directory's path, as the
// template gives it. The run works in a fresh sibling of it (run_dir) until that sibling is
// renamed into place, or uses the kept directory as it is. Main thread.
static wchar_t run_dir_kept[PATH_CAPACITY];
// The folders above the run directory, every one from the volume's root down, held without
// delete sharing from right before the run directory's creation (for a kept one, before its
// own copy and the check) so that none can be renamed and another put in its place: the path
// the child, the application and its later library loads go through names what the run made or
// checked. Each folder is held as the path spells it (a link as itself, where the system opens
// one as itself) and as the system resolves it (a link's target and the folders above that). A
// folder the system does not let the run open is not held. Written by the main thread inside the stop gate; let go by the
// removal, under its lock, before it removes the folders the run made; a kept run directory's
// stay held until the process ends.
enum { ANCESTORS_HELD_MAX = 256 };
static HANDLE ancestors_held[ANCESTORS_HELD_MAX];
static int ancestors_held_count;

volatile LONG run_dir_remove_attempts = 0;

void run_dir_compute(const wchar_t *argv0) {
  run_dir_compute_from(payload_section_text(PAYLOAD_SECTION_TEXT_run_dir_template), argv0);
}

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
  if (cache_enabled()) bounded_copy(run_dir_kept, PATH_CAPACITY, run_dir);
}

const wchar_t *run_dir_path(void) { return run_dir; }

HANDLE run_dir_handle(void) { return run_dir_held; }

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

// One folder of the chain, made new with what its parent passes on (these are not the run's,
// and nothing is written into them), held and remembered for its removal at the end. False with
// the system's error code in *error.
static bool dir_chain_level_make(const wchar_t *path, DWORD *error) {
  HANDLE held = dir_new_held(path, NULL, error);
  if (held == INVALID_HANDLE_VALUE) return false;
  wchar_t *copy = ancestors_made_count < ANCESTORS_MADE_MAX ? _wcsdup(path) : NULL;
  if (copy == NULL) {
    CloseHandle(held);  // not remembered: it stays, as a folder the run did not make
    return true;
  }
  ancestors_made[ancestors_made_count].path = copy;
  ancestors_made[ancestors_made_count].held = held;
  ancestors_made_count++;
  return true;
}

bool dir_chain_make(wchar_t *path) {
  DWORD error = ERROR_SUCCESS;
  if (dir_chain_level_make(path, &error)) return true;
  if (error == ERROR_ALREADY_EXISTS) return true;
  if (error != ERROR_PATH_NOT_FOUND) return false;
  // A backslash at position 0 leaves no parent to make.
  wchar_t *cut = wcsrchr(path, L'\\');
  if (cut == NULL || cut == path) return false;
  *cut = L'\0';
  bool parent = dir_is_drive(path) || dir_is_home(path) || dir_chain_make(path);
  *cut = L'\\';
  return parent && (dir_chain_level_make(path, &error) || error == ERROR_ALREADY_EXISTS);
}

// The folders above the run directory (the temporary folder, say) may be missing: they are
// made like any directory, without the run's access list.
static bool run_dir_ancestors_make(void) {
  bounded_copy(run_dir_scratch, PATH_CAPACITY, run_dir);
  wchar_t *cut = wcsrchr(run_dir_scratch, L'\\');
  if (cut == NULL || cut == run_dir_scratch) return false;
  *cut = L'\0';
  return dir_is_drive(run_dir_scratch) || dir_chain_make(run_dir_scratch);
}

// Holds the folder at path (absolute, a prefix of a path the run uses) as ancestors_held's next
// entry, as itself; nothing when it cannot be opened or the list is full.
static void run_dir_ancestor_hold(const wchar_t *path) {
  if (ancestors_held_count == ANCESTORS_HELD_MAX) return;
  DWORD error = ERROR_SUCCESS;
  HANDLE held = dir_found_held(path, &error);
  if (held != INVALID_HANDLE_VALUE) ancestors_held[ancestors_held_count++] = held;
}

// Holds every folder of path (absolute, plain or "\\?\" form; UNC too) from the volume's root
// down to path itself, working in place (path is cut at each backslash and restored). The
// prefixes that name no folder ("\\?", a server without its share) cannot be opened and are
// left out.
static void run_dir_chain_hold(wchar_t *path) {
  // Past "\\?\", or the two backslashes that open a UNC path (one alone would name the
  // current drive's root).
  size_t start = wcsncmp(path, L"\\\\?\\", 4) == 0 ? 4 : wcsncmp(path, L"\\\\", 2) == 0 ? 2 : 0;
  for (size_t at = start;; at++) {
    if (path[at] != L'\\' && path[at] != L'\0') continue;
    // A drive's folder is its root: "C:\", not "C:" (the current folder on that drive).
    size_t cut = at > 0 && path[at - 1] == L':' && path[at] == L'\\' ? at + 1 : at;
    if (cut > start) {
      wchar_t kept = path[cut];
      path[cut] = L'\0';
      run_dir_ancestor_hold(path);
      path[cut] = kept;
    }
    if (path[at] == L'\0') return;
  }
}

// Holds the folders above the run directory (see ancestors_held): as run_dir spells them, and as
// the system resolves the run directory's folder, where a link on the way leads elsewhere.
static void run_dir_ancestors_hold(void) {
  static wchar_t chain[PATH_CAPACITY];
  bounded_copy(chain, PATH_CAPACITY, run_dir);
  wchar_t *cut = wcsrchr(chain, L'\\');
  if (cut == NULL || cut == chain) return;
  *cut = L'\0';
  run_dir_chain_hold(chain);
  // The folder as the system resolves it: with no link on the way, the same folders again,
  // which costs a few opens and keeps this free of guessing where links are (Wine shows none
  // of them on a handle).
  handle_owned folder(entry_peek(chain, false));
  if (!folder.held()) return;
  DWORD length = GetFinalPathNameByHandleW(folder.value,   /* hFile */
                                           chain,          /* lpszFilePath */
                                           PATH_CAPACITY,  /* cchFilePath */
                                           0);             /* dwFlags: "\\?\" and a drive */
  if (length > 0 && length < PATH_CAPACITY) run_dir_chain_hold(chain);
}

// Lets go of the folders above the run directory. Under the removal's lock.
static void run_dir_ancestors_release(void) {
  for (int i = 0; i < ancestors_held_count; i++) CloseHandle(ancestors_held[i]);
  ancestors_held_count = 0;
}

// Makes the directory at run_dir, held, with extra access besides (see run_dir_create).
static void run_dir_make(ACCESS_MASK extra) {
  // The folders above first, before anything of the run appears in them (another program
  // watching for it would otherwise find them free for a moment); those still missing are made
  // below, and held as they are made.
  run_dir_ancestors_hold();
  PSECURITY_DESCRIPTOR descriptor = run_dir_security_make();
  if (descriptor == NULL) die_open_failed(run_dir);
  // Made and held in one step: the handle is to the directory made here, with the run's
  // access list, and nobody can swap it for another while the run lives.
  DWORD error = ERROR_SUCCESS;
  HANDLE held = dir_new_held_with(run_dir, descriptor, extra, &error);
  if (held == INVALID_HANDLE_VALUE && error == ERROR_PATH_NOT_FOUND && run_dir_ancestors_make()) {
    held = dir_new_held_with(run_dir, descriptor, extra, &error);
  }
  LocalFree(descriptor);
  if (held == INVALID_HANDLE_VALUE) die_open_failed(run_dir);
  run_dir_held = held;
  run_dir_created = true;
}

void run_dir_create(void) { run_dir_make(0); }

// path + "." + a random text, into destination: a sibling of path. The run's {RANDOM} text
// (run_random) names the run's own copy, which a child run finds by it; a fresh one names a
// sibling nobody can have prepared.
static void run_dir_sibling_name(wchar_t *destination, const wchar_t *path, bool run_random) {
  bounded_copy(destination, PATH_CAPACITY, path);
  bounded_append_char(destination, PATH_CAPACITY, L'.');
  if (run_random) {
    identity_random_append(destination, PATH_CAPACITY);
  } else {
    identity_random_fresh_append(destination, PATH_CAPACITY);
  }
}

// The run's own copy beside the kept directory, as the run directory.
static void run_dir_own_copy_name(void) { run_dir_sibling_name(run_dir, run_dir_kept, true); }

void run_dir_own_copy_select(void) { run_dir_own_copy_name(); }

// What stands at path (a kept directory that did not pass, or a link in its place) goes: it is
// renamed, as itself and never followed, to a fresh sibling, which is then removed like a run
// directory (no link entered). One that cannot be renamed (another run holds it) stays, and
// this run does without it.
static void run_dir_set_aside(const wchar_t *path) {
  handle_owned found(CreateFileW(path,                                                   /* lpFileName */
                                 DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,            /* dwDesiredAccess */
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* dwShareMode */
                                 NULL,                                                   /* lpSecurityAttributes */
                                 OPEN_EXISTING,                                          /* dwCreationDisposition */
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* dwFlagsAndAttributes */
                                 NULL));                                                 /* hTemplateFile */
  // Wine follows a link even when asked to open it as itself: renaming through such a handle
  // would move the link's target, wherever it is.
  if (!found.held() || !entry_is_itself(found.value, path)) return;
  static wchar_t aside[PATH_CAPACITY];
  run_dir_sibling_name(aside, path, false);
  DWORD error = ERROR_SUCCESS;
  bool renamed = dir_held_rename(found.value, aside, &error);
  found.handle_close();
  if (renamed) tree_remove(aside);
}

// True when name is leaf + "." + a text of {RANDOM}'s form (the names of a run's own copy and
// of a set-aside kept directory).
static bool run_dir_is_sibling_name(const wchar_t *name, const wchar_t *leaf) {
  size_t leaf_units = wcslen(leaf);
  if (CompareStringOrdinal(name, (int)leaf_units, leaf, (int)leaf_units, TRUE) != CSTR_EQUAL ||
      name[leaf_units] != L'.') {
    return false;
  }
  return identity_random_form_is(name + leaf_units + 1);
}

// Siblings of the kept directory that no start uses any more: copies that an earlier start set
// aside and could not remove (one whose files a start of another kind may not delete: made by
// an elevated start, met by one without elevation), or that a start killed outright left
// behind. Each is removed by the first start that may remove it; one it may not even list is
// left for a start of the kind that can. A copy that a live start works in is held by it
// without delete sharing, so it cannot be opened for deletion here, and stays.
static void run_dir_leftovers_remove(void) {
  static wchar_t pattern[PATH_CAPACITY], leftover[PATH_CAPACITY];
  bounded_copy(pattern, PATH_CAPACITY, run_dir_kept);
  bounded_append(pattern, PATH_CAPACITY, L".*");
  const wchar_t *last = wcsrchr(run_dir_kept, L'\\');
  if (last == NULL) return;
  // The kept directory's folder, with its backslash; each leftover's name goes behind it.
  size_t folder_units = (size_t)(last - run_dir_kept) + 1;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, NULL, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!run_dir_is_sibling_name(found.cFileName, last + 1)) continue;
    wmemcpy(leftover, run_dir_kept, folder_units);
    leftover[folder_units] = L'\0';
    bounded_append(leftover, PATH_CAPACITY, found.cFileName);
    // Deleting and listing, sharing no deletion: refused while a start holds it (its own copy,
    // this start's included), and where the system lets this start neither list nor delete it.
    handle_owned claimed(CreateFileW(leftover,                                   /* lpFileName */
                                     DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, /* dwDesiredAccess */
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,         /* dwShareMode */
                                     NULL,                                       /* lpSecurityAttributes */
                                     OPEN_EXISTING,                              /* dwCreationDisposition */
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* dwFlagsAndAttributes */
                                     NULL));                                     /* hTemplateFile */
    if (!claimed.held() || !entry_is_itself(claimed.value, leftover)) continue;
    claimed.handle_close();
    // No start takes up a copy it did not make: what is left there is nobody's.
    tree_remove(leftover);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// From here on the run uses the kept directory, held as kept_held; its own sibling, empty or
// filled, goes. The kept directory is never removed.
static void run_dir_kept_take(HANDLE kept_held) {
  HANDLE own = run_dir_held;
  run_dir_held = NULL;
  run_dir_created = false;
  if (own != NULL) CloseHandle(own);
  tree_remove(run_dir);
  bounded_copy(run_dir, PATH_CAPACITY, run_dir_kept);
  run_dir_held = kept_held;
}

bool run_dir_is_kept(void) { return cache_enabled() && !run_dir_created && run_dir_held != NULL; }

bool run_dir_kept_open(void) {
  // The run's own copy first: a directory made with the run directory's security right beside
  // the kept one, which the check compares the kept one with; and where this run extracts if
  // the kept one does not pass. Until it is renamed into place it is this run's run directory,
  // removed if the run stops. Held with the right to rename it through its handle.
  run_dir_own_copy_name();
  run_dir_make(DELETE);
  run_dir_leftovers_remove();
  HANDLE kept_held = NULL;
  if (cache_dir_verify(run_dir_kept, run_dir_held, &kept_held)) {
    run_dir_kept_take(kept_held);
    return true;
  }
  run_dir_set_aside(run_dir_kept);
  return false;
}

void run_dir_kept_commit(void) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (dir_held_rename(run_dir_held, run_dir_kept, &error)) {
      // The very directory filled is now the kept one, still held; never removed.
      bounded_copy(run_dir, PATH_CAPACITY, run_dir_kept);
      run_dir_created = false;
      cache_main_file_hold(run_dir_held);
      return;
    }
    if (error != ERROR_ALREADY_EXISTS) break;
    // Another start won the race: its directory serves if it passes, else it goes and this
    // run's takes its place.
    HANDLE kept_held = NULL;
    if (cache_dir_verify(run_dir_kept, run_dir_held, &kept_held)) {
      run_dir_kept_take(kept_held);
      return;
    }
    run_dir_set_aside(run_dir_kept);
  }
  // Neither: this run uses its own copy as a run directory of its own, removed at the end;
  // a child run finds it through run_dir_own_copy_select.
}

void run_dir_confirm(void) {
  // The held directory cannot be renamed itself, but a folder above it can be, on Windows for a
  // process that may delete it; a same-named directory could then stand at the path.
  if (!dir_held_is_at(run_dir_held, run_dir)) die_run_dir_moved(run_dir);
}

static bool run_dir_delete(const wchar_t *root) {
  InterlockedIncrement(&run_dir_remove_attempts);
  return tree_remove(root);
}

// Where the run directory is removed: at its path, while the path names the directory this run
// made. A folder above may have been renamed meanwhile: the directory made is then removed
// where it is now, if the system can say where, and whatever another process put at the old
// path is left alone. NULL when the directory made cannot be found: nothing is removed then.
// Lets go of the held directory, which the removal could not delete while it is held; called
// once, under the removal's lock.
static const wchar_t *run_dir_removal_root(void) {
  static wchar_t moved[PATH_CAPACITY];
  HANDLE held = run_dir_held;
  run_dir_held = NULL;
  // Not held (run_dir_adopt made it): the path is all there is.
  if (held == NULL) return run_dir;
  const wchar_t *root = run_dir;
  if (!dir_held_is_at(held, run_dir)) {
    DWORD length = GetFinalPathNameByHandleW(held,            /* hFile */
                                             moved,           /* lpszFilePath */
                                             PATH_CAPACITY,   /* cchFilePath */
                                             0);              /* dwFlags: "\\?\" and a drive */
    // Wine reports the path a handle was opened with, wherever the directory went since: the
    // answer counts only when it names the directory made.
    bool found = length > 0 && length < PATH_CAPACITY && dir_held_is_at(held, moved);
    root = found ? moved : NULL;
  }
  CloseHandle(held);
  return root;
}

// Lets go of the folders this run made above the run directory and, when the run directory is
// gone, removes them bottom up while each is empty: the first that is not (another run's run
// directory in it, say) stays, and so does everything above it. Under the removal's lock.
static void run_dir_ancestors_remove(bool run_dir_gone) {
  bool removing = run_dir_gone;
  for (int i = ancestors_made_count - 1; i >= 0; i--) {
    HANDLE held = ancestors_made[i].held;
    ancestors_made[i].held = NULL;
    if (held != NULL) CloseHandle(held);
    if (removing) removing = RemoveDirectoryW(ancestors_made[i].path) != 0;
  }
  ancestors_made_count = 0;
}

void run_dir_remove_by(ULONGLONG deadline) {
  // Only a directory this process created is ever removed.
  if (!run_dir_created) return;
  // The main thread and a shutdown thread may both remove: one after the other, so that the
  // root is found once.
  static SRWLOCK removal_lock = SRWLOCK_INIT;
  static const wchar_t *removal_root;
  static bool removal_root_found;
  AcquireSRWLockExclusive(&removal_lock);
  if (!removal_root_found) {
    removal_root = run_dir_removal_root();
    removal_root_found = true;
  }
  const wchar_t *root = removal_root;
  bool gone = root == NULL || run_dir_delete(root);
  for (int retry = 0; !gone && retry < REMOVE_RETRIES; retry++) {
    if (deadline != NO_DEADLINE && GetTickCount64() + REMOVE_PAUSE_MS >= deadline) break;
    Sleep(REMOVE_PAUSE_MS);
    gone = run_dir_delete(root);
  }
  // Where the run directory moved away, whatever it left at its path is not this run's.
  run_dir_ancestors_release();
  run_dir_ancestors_remove(gone && root == run_dir);
  ReleaseSRWLockExclusive(&removal_lock);
}

void run_dir_remove(void) { run_dir_remove_by(NO_DEADLINE); }
