// Another program of the same user racing a live run: it waits for a launcher's run directory
// to appear (a directory named endings_* in WATCH_DIR, the launcher's TEMP), then attacks what
// the run trusts, and prints what the system let it do.
//
//   racer WATCH_DIR rename-launcher LAUNCHER IMPOSTOR
//       renames LAUNCHER to LAUNCHER.old and, if that worked, copies IMPOSTOR to LAUNCHER
//   racer WATCH_DIR replace-run-dir PLANT
//       renames the run directory to <run directory>.old and, if that worked, makes a new one
//       of the same name holding PLANT as main.dll
//   racer WATCH_DIR move-parent PLANT
//       the same one level up: renames WATCH_DIR to WATCH_DIR.old and, if that worked, makes
//       WATCH_DIR\<run directory name> again, holding PLANT as main.dll
//   racer WATCH_DIR hardlink NAME TARGET
//       once the directory that holds NAME exists in the run directory, makes NAME a hard link
//       to TARGET (a file outside)
// Against a start that finds a kept run directory (endings_<id> in WATCH_DIR), once the start
// has made its own copy beside it (endings_<id>.<random>), which it does right before checking
// the kept one, and DELAY_MS later:
//   racer WATCH_DIR kept-move-parent DELAY_MS PLANT
//       renames WATCH_DIR to WATCH_DIR.old and, if that worked, makes WATCH_DIR\endings_<id>
//       again, holding PLANT as main.dll
//   racer WATCH_DIR kept-move-subdir DELAY_MS SUBDIR FILE
//       renames endings_<id>\SUBDIR to SUBDIR.old and, if that worked, makes SUBDIR again,
//       holding a file FILE that says "planted"
// Each prints "<attack> <1 if the first step worked, else 0> <its error code>".
//
// Started with any other first argument, it is the impostor: a program a launcher must never
// run as its child. It prints "impostor ran" and exits with 66.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

enum { EXIT_USAGE = 64, EXIT_TIMEOUT = 65, EXIT_IMPOSTOR = 66, WAIT_LIMIT_MS = 60000 };

static wchar_t run_dir[4096];

// What a wait looks for: true once it is there.
typedef bool (*look_fn)(const void *context);

// Waits until look finds what it looks for: looks once, then again each time the system
// reports a change of a folder's name in dir (with subtree, anywhere below it). The
// notification is asked for before the first look, and asked for again before each further
// one, so that a folder made between a look and the wait still wakes it. False after
// WAIT_LIMIT_MS, or when the system gives no notification.
static bool dir_change_wait(const wchar_t *dir, bool subtree, look_fn look, const void *context) {
  HANDLE change = FindFirstChangeNotificationW(dir, subtree, FILE_NOTIFY_CHANGE_DIR_NAME);
  if (change == INVALID_HANDLE_VALUE) return false;
  const ULONGLONG deadline = GetTickCount64() + WAIT_LIMIT_MS;
  bool seen = look(context);
  while (!seen) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || WaitForSingleObject(change, (DWORD)(deadline - now)) != WAIT_OBJECT_0) break;
    if (!FindNextChangeNotification(change)) break;
    seen = look(context);
  }
  // Closed before the attack: the racer holds nothing of what it attacks.
  FindCloseChangeNotification(change);
  return seen;
}

// Where the run directory is looked for, and which one.
struct run_dir_sought {
  const wchar_t *watch_dir;
  bool own_copy;
};

// Puts a directory named endings_* in the watched directory into run_dir, when there is one:
// any such directory, or with own_copy a kept directory's own copy beside it
// (endings_<id>.<random>), run_dir then being the kept directory (the copy's name up to its
// last dot).
static bool run_dir_look(const void *context) {
  const run_dir_sought *sought = (const run_dir_sought *)context;
  wchar_t pattern[4096];
  swprintf(pattern, 4096, L"%ls\\endings_*", sought->watch_dir);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool seen = false;
  do {
    seen = !sought->own_copy || wcschr(found.cFileName, L'.') != NULL;
  } while (!seen && FindNextFileW(search, &found));
  FindClose(search);
  if (!seen) return false;
  swprintf(run_dir, 4096, L"%ls\\%ls", sought->watch_dir, found.cFileName);
  if (sought->own_copy) *wcsrchr(run_dir, L'.') = L'\0';
  return true;
}

// Waits for the run directory to appear in WATCH_DIR (see run_dir_look).
static bool run_dir_wait(const wchar_t *watch_dir, bool own_copy) {
  const run_dir_sought sought = {watch_dir, own_copy};
  return dir_change_wait(watch_dir, false, run_dir_look, &sought);
}

static bool path_exists(const void *path) {
  return GetFileAttributesW((const wchar_t *)path) != INVALID_FILE_ATTRIBUTES;
}

static void outcome_print(const char *attack, BOOL worked, DWORD error) {
  printf("%s %d %lu\n", attack, worked ? 1 : 0, worked ? 0ul : (unsigned long)error);
  fflush(stdout);
}

// A directory at dir holding plant as main.dll.
static void plant_dir_make(const wchar_t *dir, const wchar_t *plant) {
  wchar_t main_dll[4096];
  CreateDirectoryW(dir, NULL);
  swprintf(main_dll, 4096, L"%ls\\main.dll", dir);
  CopyFileW(plant, main_dll, FALSE);
}

static int rename_launcher(const wchar_t *launcher, const wchar_t *impostor) {
  wchar_t moved[4096];
  swprintf(moved, 4096, L"%ls.old", launcher);
  BOOL worked = MoveFileExW(launcher, moved, 0);
  DWORD error = GetLastError();
  if (worked) CopyFileW(impostor, launcher, FALSE);
  outcome_print("rename-launcher", worked, error);
  return 0;
}

static int replace_run_dir(const wchar_t *plant) {
  wchar_t moved[4096];
  swprintf(moved, 4096, L"%ls.old", run_dir);
  BOOL worked = MoveFileExW(run_dir, moved, 0);
  DWORD error = GetLastError();
  if (worked) plant_dir_make(run_dir, plant);
  outcome_print("replace-run-dir", worked, error);
  return 0;
}

static int move_parent(const wchar_t *watch_dir, const wchar_t *plant) {
  wchar_t moved[4096];
  swprintf(moved, 4096, L"%ls.old", watch_dir);
  BOOL worked = MoveFileExW(watch_dir, moved, 0);
  DWORD error = GetLastError();
  if (worked) {
    CreateDirectoryW(watch_dir, NULL);
    plant_dir_make(run_dir, plant);
  }
  outcome_print("move-parent", worked, error);
  return 0;
}

static int kept_move_subdir(const wchar_t *subdir, const wchar_t *file) {
  wchar_t path[4096], moved[4096], planted[4096];
  swprintf(path, 4096, L"%ls\\%ls", run_dir, subdir);
  swprintf(moved, 4096, L"%ls.old", path);
  BOOL worked = MoveFileExW(path, moved, 0);
  DWORD error = GetLastError();
  if (worked) {
    CreateDirectoryW(path, NULL);
    swprintf(planted, 4096, L"%ls\\%ls", path, file);
    HANDLE out = CreateFileW(planted, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    WriteFile(out, "planted", 7, &written, NULL);
    CloseHandle(out);
  }
  outcome_print("kept-move-subdir", worked, error);
  return 0;
}

static int hardlink(const wchar_t *name, const wchar_t *target) {
  wchar_t link[4096], holder[4096];
  swprintf(link, 4096, L"%ls\\%ls", run_dir, name);
  wcscpy(holder, link);
  wchar_t *cut = wcsrchr(holder, L'\\');
  if (cut != NULL) *cut = L'\0';
  dir_change_wait(run_dir, true, path_exists, holder);
  BOOL worked = CreateHardLinkW(link, target, NULL);
  outcome_print("hardlink", worked, GetLastError());
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  bool attack = argc >= 4 && (wcscmp(argv[2], L"rename-launcher") == 0 ||
                              wcscmp(argv[2], L"replace-run-dir") == 0 ||
                              wcscmp(argv[2], L"move-parent") == 0 ||
                              wcscmp(argv[2], L"hardlink") == 0 ||
                              wcscmp(argv[2], L"kept-move-parent") == 0 ||
                              wcscmp(argv[2], L"kept-move-subdir") == 0);
  if (!attack) {
    puts("impostor ran");
    return EXIT_IMPOSTOR;
  }
  const wchar_t *watch_dir = argv[1];
  const wchar_t *mode = argv[2];
  if (wcsncmp(mode, L"kept-", 5) == 0) {
    if (!run_dir_wait(watch_dir, true)) return EXIT_TIMEOUT;
    Sleep((DWORD)_wtoi(argv[3]));
    if (wcscmp(mode, L"kept-move-parent") == 0 && argc == 5) return move_parent(watch_dir, argv[4]);
    if (wcscmp(mode, L"kept-move-subdir") == 0 && argc == 6) return kept_move_subdir(argv[4], argv[5]);
    return EXIT_USAGE;
  }
  if (!run_dir_wait(watch_dir, false)) return EXIT_TIMEOUT;
  if (wcscmp(mode, L"rename-launcher") == 0 && argc == 5) return rename_launcher(argv[3], argv[4]);
  if (wcscmp(mode, L"replace-run-dir") == 0 && argc == 4) return replace_run_dir(argv[3]);
  if (wcscmp(mode, L"move-parent") == 0 && argc == 4) return move_parent(watch_dir, argv[3]);
  if (wcscmp(mode, L"hardlink") == 0 && argc == 5) return hardlink(argv[3], argv[4]);
  return EXIT_USAGE;
}
