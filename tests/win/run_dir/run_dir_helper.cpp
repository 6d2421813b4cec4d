// A helper program for the run-directory tests: runs one of the run_dir module's steps in a
// process of its own and prints what it answered, so that the tests can watch abnormal ends, a
// parent run and its child, and removals.
//
//   run_dir_helper normalise TEXT       the run directory computed from TEXT (a template), made
//                                       absolute
//   run_dir_helper rundir               prints "<role> <pid> <run directory>"; a parent run
//                                       starts itself again
//   run_dir_helper remove DIR 0|1 [MS]  one run_dir_remove of DIR, made by this process (1) or
//                                       not (0), MS apart when given (else the launcher's
//                                       pause); prints "attempts=<removal passes>", then
//                                       "pause <ms> after <passes>" for each pause it made
//   run_dir_helper tree ROOT            one tree_remove of ROOT; prints "gone=<0|1>"
//   run_dir_helper moved DIR            run_dir_create of DIR, whose parent is missing (made by
//                                       the run); then, its holds on the folders above let go
//                                       as if it had none, the parent renamed to <parent>.old
//                                       and a new empty folder made at its name, as another
//                                       program could; then one run_dir_remove. Prints
//                                       "moved=<1|0>": whether the rename worked
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/roles.h"
#include "payload/section.h"
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"
#include "run_dir/tree_remove.h"
#include "tests/win/common/helper.h"

enum { EXIT_USAGE = 64 };

// The run directory the helper works on.
static run_dir dir;

static int helper_normalise(const wchar_t *argv0, const wchar_t *text) {
  failure_end_on(run_dir_compute(&dir, text, argv0, NULL, 0));
  helper_print(dir.path);
  fputs("\n", stdout);
  return 0;
}

// The entry point's steps up to the run directory, in the same order.
static int helper_rundir(const wchar_t *argv0) {
  bool child = false;
  failure_end_on(run_role_decide(&child));
  if (!child) run_parent_setup();
  failure_end_on(payload_section_check());
  failure_end_on(run_dir_compute(&dir, payload_section_text(PAYLOAD_SECTION_TEXT_run_dir_template), argv0, NULL, 0));

  printf("%s %lu ", child ? "child" : "parent", (unsigned long)GetCurrentProcessId());
  helper_print(dir.path);
  fputs("\n", stdout);
  fflush(stdout);  // before the child writes to the same stream
  return child ? 0 : helper_self_run(L"rundir", NULL);
}

// Every Sleep of the helper passes through here (linked with --wrap=__imp_Sleep): in the remove
// mode it notes each pause with the passes made before it, so that a test sees the pauses fall
// between the passes without timing them.
typedef VOID(WINAPI *sleep_fn)(DWORD);
extern "C" sleep_fn __real___imp_Sleep;
enum { PAUSES_NOTED_MAX = 64 };
struct pause_noted {
  DWORD ms;
  long passes_before;
};
static pause_noted pauses[PAUSES_NOTED_MAX];
static int pauses_count = 0;
static bool pauses_noting = false;

static VOID WINAPI sleep_noted(DWORD ms) {
  if (pauses_noting && pauses_count < PAUSES_NOTED_MAX) {
    pauses[pauses_count++] = {ms, (long)dir.remove_attempts};
  }
  __real___imp_Sleep(ms);
}

extern "C" {
sleep_fn __wrap___imp_Sleep = sleep_noted;
}

static int helper_remove(const wchar_t *path, const wchar_t *created, const wchar_t *pause_ms) {
  run_dir_adopt(&dir, path, wcstoul(created, NULL, 10) != 0);
  if (pause_ms != NULL) dir.remove_pause_ms = (DWORD)wcstoul(pause_ms, NULL, 10);
  pauses_noting = true;
  run_dir_remove(&dir);
  pauses_noting = false;
  printf("attempts=%ld\n", (long)dir.remove_attempts);
  for (int i = 0; i < pauses_count; i++) {
    printf("pause %lu after %ld\n", (unsigned long)pauses[i].ms, pauses[i].passes_before);
  }
  return 0;
}

static int helper_moved(const wchar_t *path) {
  wcscpy(dir.path, path);
  failure_end_on(run_dir_create(&dir));
  // Only the holds above go: the run directory stays held, as in a live run.
  for (int i = 0; i < dir.ancestors_held_count; i++) CloseHandle(dir.ancestors_held[i]);
  dir.ancestors_held_count = 0;
  for (int i = 0; i < dir.ancestors_made_count; i++) {
    CloseHandle(dir.ancestors_made[i].held);
    dir.ancestors_made[i].held = NULL;
  }
  wchar_t parent[PATH_CAPACITY], moved[PATH_CAPACITY];
  wcscpy(parent, path);
  *wcsrchr(parent, L'\\') = L'\0';
  swprintf(moved, PATH_CAPACITY, L"%ls.old", parent);
  const bool renamed = MoveFileExW(parent, moved, 0) && CreateDirectoryW(parent, NULL);
  run_dir_remove(&dir);
  printf("moved=%d\n", renamed ? 1 : 0);
  return 0;
}

static int helper_tree(const wchar_t *root) {
  printf("gone=%d\n", (int)tree_remove(root));
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  run_dir_init(&dir);
  if (argc == 3 && wcscmp(argv[1], L"normalise") == 0) return helper_normalise(argv[0], argv[2]);
  if (argc == 2 && wcscmp(argv[1], L"rundir") == 0) return helper_rundir(argv[0]);
  if ((argc == 4 || argc == 5) && wcscmp(argv[1], L"remove") == 0) {
    return helper_remove(argv[2], argv[3], argc == 5 ? argv[4] : NULL);
  }
  if (argc == 3 && wcscmp(argv[1], L"tree") == 0) return helper_tree(argv[2]);
  if (argc == 3 && wcscmp(argv[1], L"moved") == 0) return helper_moved(argv[2]);
  fputs("usage: run_dir_helper normalise|rundir|remove|tree|moved ...\n", stderr);
  return EXIT_USAGE;
}
