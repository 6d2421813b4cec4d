// The run directory's life: its path from the packed template, its creation with the run's
// access list, and its removal at the end of a parent run, when it fails and when a shutdown
// stops it.
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"

#include <wchar.h>

#include "paths/identity.h"
#include "paths/template.h"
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
};

static const ULONGLONG NO_DEADLINE = ~(ULONGLONG)0;

void run_dir_init(run_dir *dir) {
  ZeroMemory(dir, sizeof *dir);
  dir->state = RUN_DIR_FRESH;
  dir->remove_retries = REMOVE_RETRIES;
  dir->remove_pause_ms = REMOVE_PAUSE_MS;
  InitializeSRWLock(&dir->removal_lock);
}

// The length of path's base (see kept_base_length): template_text's start expanded and made
// absolute, when path lies below it; else 0.
static size_t run_dir_base_length(const wchar_t *path, const wchar_t *template_text, const wchar_t *argv0) {
  static wchar_t start[PATH_CAPACITY], expanded[PATH_CAPACITY], base[PATH_CAPACITY];
  // The leading reference whole, or the leading literal text up to its last separator.
  size_t start_units = 0;
  if (template_text[0] == L'{') {
    const wchar_t *close = wcschr(template_text, L'}');
    if (close != NULL) start_units = (size_t)(close - template_text) + 1;
  } else {
    const wchar_t *open = wcschr(template_text, L'{');
    size_t literal = open != NULL ? (size_t)(open - template_text) : wcslen(template_text);
    for (size_t i = 0; i < literal; i++) {
      if (template_text[i] == L'\\' || template_text[i] == L'/') start_units = i;
    }
    // "C:" alone names the drive's current folder: the base is its root.
    if (start_units == 2 && template_text[1] == L':') start_units = 3;
  }
  if (start_units == 0 || start_units >= PATH_CAPACITY) return 0;
  wmemcpy(start, template_text, start_units);
  start[start_units] = L'\0';
  if (failed(template_expand(expanded, PATH_CAPACITY, start, argv0))) return 0;
  DWORD length = GetFullPathNameW(expanded, PATH_CAPACITY, base, NULL);
  if (length == 0 || length >= PATH_CAPACITY) return 0;
  // "C:\" keeps its backslash; any other base is compared without one.
  if (length > 3 && base[length - 1] == L'\\') base[--length] = L'\0';
  size_t units = length;
  bool separator_follows = base[units - 1] == L'\\' || path[units] == L'\\';
  if (wcslen(path) <= units || !separator_follows ||
      CompareStringOrdinal(path, (int)units, base, (int)units, TRUE) != CSTR_EQUAL) {
    return 0;
  }
  return base[units - 1] == L'\\' ? units - 1 : units;
}

failure run_dir_compute(run_dir *dir, const wchar_t *template_text, const wchar_t *argv0,
                        const unsigned char *table, uint64_t table_length) {
  static wchar_t expanded[PATH_CAPACITY];
  // A failed expansion is reported before the text is made absolute: a part-expanded (even
  // empty) text would otherwise end inside the normalisation without a word.
  failure expansion = template_expand(expanded, PATH_CAPACITY, template_text, argv0);
  if (failed(expansion)) return expansion;
  DWORD length = GetFullPathNameW(expanded,       /* lpFileName */
                                  PATH_CAPACITY,  /* nBufferLength */
                                  dir->path,      /* lpBuffer */
                                  NULL);          /* lpFilePart: not wanted */
  // 0: the query failed (an empty text, for one); the capacity or more: the size the absolute
  // path would need, which does not fit.
  if (length == 0 || length >= PATH_CAPACITY) die_abnormal();
  dir->table = table;
  dir->table_length = table_length;
  dir->keeps = table_length > 0;
  if (dir->keeps) {
    bounded_copy(dir->kept, PATH_CAPACITY, dir->path);
    dir->kept_base_length = run_dir_base_length(dir->kept, template_text, argv0);
  }
  return failure_none();
}

void run_dir_adopt(run_dir *dir, const wchar_t *path, bool created) {
  bounded_copy(dir->path, PATH_CAPACITY, path);
  dir->created = created;
}

static bool dir_is_drive(const wchar_t *path) {
  return path[0] != L'\0' && path[1] == L':' && path[2] == L'\0';
}

// Whether path is the user's home directory, looked up the first time (*is_home false when
// it is not). The lookup's failure is the expansion's of '{HOME}'.
static failure dir_is_home(const wchar_t *path, bool *is_home) {
  static wchar_t home[PATH_CAPACITY];
  if (home[0] == L'\0') {
    failure lookup = template_expand(home, PATH_CAPACITY, L"{HOME}", NULL);
    if (failed(lookup)) {
      home[0] = L'\0';
      return lookup;
    }
  }
  // Exact and case-sensitive, as the system spells the home directory.
  *is_home = wcscmp(path, home) == 0;
  return failure_none();
}

// One folder of the chain, made new with what its parent passes on (these are not the run's,
// and nothing is written into them), held and remembered for its removal at the end. False with
// the system's error code in *error.
static bool dir_chain_level_make(run_dir *dir, const wchar_t *path, DWORD *error) {
  HANDLE held = dir_new_held(path, NULL, error);
  if (held == INVALID_HANDLE_VALUE) return false;
  wchar_t *copy = dir->ancestors_made_count < RUN_DIR_ANCESTORS_MADE_MAX ? _wcsdup(path) : NULL;
  if (copy == NULL) {
    CloseHandle(held);  // not remembered: it stays, as a folder the run did not make
    return true;
  }
  dir->ancestors_made[dir->ancestors_made_count].path = copy;
  dir->ancestors_made[dir->ancestors_made_count].held = held;
  dir->ancestors_made_count++;
  return true;
}

failure dir_chain_make(run_dir *dir, wchar_t *path) {
  DWORD error = ERROR_SUCCESS;
  if (dir_chain_level_make(dir, path, &error)) return failure_none();
  if (error == ERROR_ALREADY_EXISTS) return failure_none();
  if (error != ERROR_PATH_NOT_FOUND) return failure_open(dir->path);
  // A backslash at position 0 leaves no parent to make.
  wchar_t *cut = wcsrchr(path, L'\\');
  if (cut == NULL || cut == path) return failure_open(dir->path);
  *cut = L'\0';
  bool is_home = false;
  failure parent = failure_none();
  if (!dir_is_drive(path)) {
    parent = dir_is_home(path, &is_home);
    if (!failed(parent) && !is_home) parent = dir_chain_make(dir, path);
  }
  *cut = L'\\';
  if (failed(parent)) return parent;
  if (dir_chain_level_make(dir, path, &error) || error == ERROR_ALREADY_EXISTS) return failure_none();
  return failure_open(dir->path);
}

// The folders above the run directory (the temporary folder, say) may be missing: they are
// made like any directory, without the run's access list.
static failure run_dir_ancestors_make(run_dir *dir) {
  wchar_t above[PATH_CAPACITY];
  bounded_copy(above, PATH_CAPACITY, dir->path);
  wchar_t *cut = wcsrchr(above, L'\\');
  if (cut == NULL || cut == above) return failure_open(dir->path);
  *cut = L'\0';
  return dir_is_drive(above) ? failure_none() : dir_chain_make(dir, above);
}

// Holds the folder at path (absolute, a prefix of a path the run uses) as ancestors_held's next
// entry, as itself; nothing when it cannot be opened or the list is full.
static void run_dir_ancestor_hold(run_dir *dir, const wchar_t *path) {
  if (dir->ancestors_held_count == RUN_DIR_ANCESTORS_HELD_MAX) return;
  DWORD error = ERROR_SUCCESS;
  HANDLE held = dir_found_held(path, &error);
  if (held != INVALID_HANDLE_VALUE) dir->ancestors_held[dir->ancestors_held_count++] = held;
}

// Holds every folder of path (absolute, plain or "\\?\" form; UNC too) from the volume's root
// down to path itself, working in place (path is cut at each backslash and restored). The
// prefixes that name no folder ("\\?", a server without its share) cannot be opened and are
// left out.
static void run_dir_chain_hold(run_dir *dir, wchar_t *path) {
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
      run_dir_ancestor_hold(dir, path);
      path[cut] = kept;
    }
    if (path[at] == L'\0') return;
  }
}

// Holds the folders above the run directory (see ancestors_held): as run_dir spells them, and as
// the system resolves the run directory's folder, where a link on the way leads elsewhere.
static void run_dir_ancestors_hold(run_dir *dir) {
  static wchar_t chain[PATH_CAPACITY];
  bounded_copy(chain, PATH_CAPACITY, dir->path);
  wchar_t *cut = wcsrchr(chain, L'\\');
  if (cut == NULL || cut == chain) return;
  *cut = L'\0';
  run_dir_chain_hold(dir, chain);
  // The folder as the system resolves it: with no link on the way, the same folders again,
  // which costs a few opens and keeps this free of guessing where links are (Wine shows none
  // of them on a handle).
  handle_owned folder(entry_peek(chain, false));
  if (!folder.held()) return;
  DWORD length = GetFinalPathNameByHandleW(folder.value,   /* hFile */
                                           chain,          /* lpszFilePath */
                                           PATH_CAPACITY,  /* cchFilePath */
                                           0);             /* dwFlags: "\\?\" and a drive */
  if (length > 0 && length < PATH_CAPACITY) run_dir_chain_hold(dir, chain);
}

// Lets go of the folders above the run directory. Under the removal's lock.
static void run_dir_ancestors_release(run_dir *dir) {
  for (int i = 0; i < dir->ancestors_held_count; i++) CloseHandle(dir->ancestors_held[i]);
  dir->ancestors_held_count = 0;
}

// Makes the directory at dir->path, held, with extra access besides (see run_dir_create).
static failure run_dir_make(run_dir *dir, ACCESS_MASK extra) {
  // The folders above first, before anything of the run appears in them (another program
  // watching for it would otherwise find them free for a moment); those still missing are made
  // below, and held as they are made.
  run_dir_ancestors_hold(dir);
  PSECURITY_DESCRIPTOR descriptor = run_dir_security_make();
  if (descriptor == NULL) return failure_open(dir->path);
  // Made and held in one step: the handle is to the directory made here, with the run's
  // access list, and nobody can swap it for another while the run lives.
  DWORD error = ERROR_SUCCESS;
  HANDLE held = dir_new_held_with(dir->path, descriptor, extra, &error);
  if (held == INVALID_HANDLE_VALUE && error == ERROR_PATH_NOT_FOUND) {
    failure above = run_dir_ancestors_make(dir);
    if (failed(above)) {
      LocalFree(descriptor);
      return above;
    }
    held = dir_new_held_with(dir->path, descriptor, extra, &error);
  }
  LocalFree(descriptor);
  if (held == INVALID_HANDLE_VALUE) return failure_open(dir->path);
  dir->held = held;
  dir->created = true;
  return failure_none();
}

failure run_dir_create(run_dir *dir) {
  dir->state = RUN_DIR_FRESH;
  return run_dir_make(dir, 0);
}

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

void run_dir_own_copy_select(run_dir *dir) {
  run_dir_sibling_name(dir->path, dir->kept, true);
  dir->state = RUN_DIR_OWN_COPY;
}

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
static void run_dir_leftovers_remove(const wchar_t *kept) {
  static wchar_t pattern[PATH_CAPACITY], leftover[PATH_CAPACITY];
  bounded_copy(pattern, PATH_CAPACITY, kept);
  bounded_append(pattern, PATH_CAPACITY, L".*");
  const wchar_t *last = wcsrchr(kept, L'\\');
  if (last == NULL) return;
  // The kept directory's folder, with its backslash; each leftover's name goes behind it.
  size_t folder_units = (size_t)(last - kept) + 1;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, NULL, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!run_dir_is_sibling_name(found.cFileName, last + 1)) continue;
    wmemcpy(leftover, kept, folder_units);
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
static void run_dir_kept_take(run_dir *dir, HANDLE kept_held) {
  HANDLE own = dir->held;
  dir->held = NULL;
  dir->created = false;
  if (own != NULL) CloseHandle(own);
  tree_remove(dir->path);
  bounded_copy(dir->path, PATH_CAPACITY, dir->kept);
  dir->held = kept_held;
  dir->state = RUN_DIR_KEPT;
}

// Checks the kept directory against the table, the held own copy as the reference for its
// security; true, with the directory and its main file held, when it passes.
static bool run_dir_kept_verify(run_dir *dir, HANDLE *kept_held) {
  return cache_dir_verify(dir->kept, dir->held, dir->table, dir->table_length, &dir->holds,
                          kept_held, &dir->main_file);
}

// Whether every folder below the kept path's base, down to the kept directory's own folder, is
// where its path says: no link or junction leads elsewhere from a launcher's own folder. Were
// one there, whoever put it could turn it to another place after the check, and the loads by
// path that follow would go there. (The kept directory itself is the check's to see.)
static bool run_dir_kept_path_plain(const run_dir *dir) {
  static wchar_t folder[PATH_CAPACITY];
  bounded_copy(folder, PATH_CAPACITY, dir->kept);
  // From the base's separator, or from the root's ("C:\", "\\server\share\" alike: the first
  // level checked is the one below the first backslash found).
  size_t at = dir->kept_base_length;
  if (at == 0) {
    const wchar_t *first = wcschr(folder, L'\\');
    if (first == NULL) return true;
    at = (size_t)(first - folder);
  }
  for (at++; folder[at] != L'\0'; at++) {
    if (folder[at] != L'\\') continue;
    folder[at] = L'\0';
    handle_owned found(entry_peek(folder, false));
    // A folder that cannot be opened leads nowhere; the kept directory below it fails its check.
    bool plain = !found.held() || entry_is_itself(found.value, folder);
    folder[at] = L'\\';
    if (!plain) return false;
  }
  return true;
}

failure run_dir_kept_open(run_dir *dir) {
  // The run's own copy first: a directory made with the run directory's security right beside
  // the kept one, which the check compares the kept one with; and where this run extracts if
  // the kept one does not pass. Until it is renamed into place it is this run's run directory,
  // removed if the run stops. Held with the right to rename it through its handle.
  run_dir_own_copy_select(dir);
  failure made = run_dir_make(dir, DELETE);
  if (failed(made)) return made;
  // Through a link below the base, nothing there is touched: neither used, nor set aside,
  // nor replaced by this run's copy.
  if (!run_dir_kept_path_plain(dir)) {
    dir->kept_refused = true;
    return failure_none();
  }
  run_dir_leftovers_remove(dir->kept);
  HANDLE kept_held = NULL;
  if (run_dir_kept_verify(dir, &kept_held)) {
    run_dir_kept_take(dir, kept_held);
  } else {
    run_dir_set_aside(dir->kept);
  }
  return failure_none();
}

void run_dir_kept_commit(run_dir *dir) {
  if (dir->kept_refused) return;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (dir_held_rename(dir->held, dir->kept, &error)) {
      // The very directory filled is now the kept one, still held; never removed.
      bounded_copy(dir->path, PATH_CAPACITY, dir->kept);
      dir->created = false;
      dir->state = RUN_DIR_KEPT;
      dir->main_file = cache_main_file_hold(dir->held, dir->table, dir->table_length, &dir->holds);
      return;
    }
    if (error != ERROR_ALREADY_EXISTS) break;
    // Another start won the race: its directory serves if it passes, else it goes and this
    // run's takes its place.
    HANDLE kept_held = NULL;
    if (run_dir_kept_verify(dir, &kept_held)) {
      run_dir_kept_take(dir, kept_held);
      return;
    }
    run_dir_set_aside(dir->kept);
  }
  // Neither: this run uses its own copy as a run directory of its own, removed at the end;
  // a child run finds it through run_dir_own_copy_select.
}

failure run_dir_confirm(const run_dir *dir) {
  // The held directory cannot be renamed itself, but a folder above it can be, on Windows for a
  // process that may delete it; a same-named directory could then stand at the path.
  if (!dir_held_is_at(dir->held, dir->path)) return failure_run_dir_moved(dir->path);
  return failure_none();
}

static bool run_dir_delete(run_dir *dir, const wchar_t *root) {
  InterlockedIncrement(&dir->remove_attempts);
  return tree_remove(root);
}

// Where the run directory is removed: at its path, while the path names the directory this run
// made. A folder above may have been renamed meanwhile: the directory made is then removed
// where it is now, if the system can say where, and whatever another process put at the old
// path is left alone. NULL when the directory made cannot be found: nothing is removed then.
// Lets go of the held directory, which the removal could not delete while it is held; called
// once, under the removal's lock.
static const wchar_t *run_dir_removal_root(run_dir *dir) {
  HANDLE held = dir->held;
  dir->held = NULL;
  // Not held (run_dir_adopt made it): the path is all there is.
  if (held == NULL) return dir->path;
  const wchar_t *root = dir->path;
  if (!dir_held_is_at(held, dir->path)) {
    DWORD length = GetFinalPathNameByHandleW(held,                 /* hFile */
                                             dir->removal_moved,   /* lpszFilePath */
                                             PATH_CAPACITY,        /* cchFilePath */
                                             0);                   /* dwFlags: "\\?\" and a drive */
    // Wine reports the path a handle was opened with, wherever the directory went since: the
    // answer counts only when it names the directory made.
    bool found = length > 0 && length < PATH_CAPACITY && dir_held_is_at(held, dir->removal_moved);
    root = found ? dir->removal_moved : NULL;
  }
  CloseHandle(held);
  return root;
}

// Lets go of the folders this run made above the run directory and, when the run directory is
// gone, removes them bottom up while each is empty: the first that is not (another run's run
// directory in it, say) stays, and so does everything above it. Under the removal's lock.
static void run_dir_ancestors_remove(run_dir *dir, bool run_dir_gone) {
  bool removing = run_dir_gone;
  for (int i = dir->ancestors_made_count - 1; i >= 0; i--) {
    HANDLE held = dir->ancestors_made[i].held;
    dir->ancestors_made[i].held = NULL;
    if (held != NULL) CloseHandle(held);
    if (removing) removing = RemoveDirectoryW(dir->ancestors_made[i].path) != 0;
  }
  dir->ancestors_made_count = 0;
}

void run_dir_remove_by(run_dir *dir, ULONGLONG deadline) {
  // Only a directory this process created is ever removed.
  if (!dir->created) return;
  // The main thread and a shutdown thread may both remove: one after the other, so that the
  // root is found once.
  AcquireSRWLockExclusive(&dir->removal_lock);
  if (!dir->removal_root_found) {
    dir->removal_root = run_dir_removal_root(dir);
    dir->removal_root_found = true;
  }
  const wchar_t *root = dir->removal_root;
  bool gone = root == NULL || run_dir_delete(dir, root);
  for (int retry = 0; !gone && retry < dir->remove_retries; retry++) {
    if (deadline != NO_DEADLINE && GetTickCount64() + dir->remove_pause_ms >= deadline) break;
    Sleep(dir->remove_pause_ms);
    gone = run_dir_delete(dir, root);
  }
  // Where the run directory moved away, whatever it left at its path is not this run's.
  run_dir_ancestors_release(dir);
  run_dir_ancestors_remove(dir, gone && root == dir->path);
  ReleaseSRWLockExclusive(&dir->removal_lock);
}

void run_dir_remove(run_dir *dir) { run_dir_remove_by(dir, NO_DEADLINE); }
