// Linked into a console launcher image for the trust test of the last check before the child's
// start (--wrap=_Z14run_dir_createP7run_dir --wrap=_Z19session_watch_startv), with
// process_noted.cpp: right before that check, the run lets go of its holds on the
// folders above its run directory, as if it had none, and does what another program could then
// do: renames the run directory's folder to <folder>.old and makes a new one at its name holding
// a directory of the run directory's name, with the library that STOWAWAY_TEST_PLANT names as
// main.dll. It says "moved=<1|0>" on standard error: whether the rename worked.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "run_dir/run_dir.h"
#include "support/fail.h"

static run_dir *watched;

extern "C" failure __real__Z14run_dir_createP7run_dir(run_dir *dir);
extern "C" failure __wrap__Z14run_dir_createP7run_dir(run_dir *dir) {
  watched = dir;
  return __real__Z14run_dir_createP7run_dir(dir);
}

extern "C" void __real__Z19session_watch_startv(void);
extern "C" void __wrap__Z19session_watch_startv(void) {
  __real__Z19session_watch_startv();
  const wchar_t *plant = _wgetenv(L"STOWAWAY_TEST_PLANT");
  if (watched == NULL || plant == NULL) return;
  for (int i = 0; i < watched->ancestors_held_count; i++) CloseHandle(watched->ancestors_held[i]);
  watched->ancestors_held_count = 0;
  for (int i = 0; i < watched->ancestors_made_count; i++) {
    CloseHandle(watched->ancestors_made[i].held);
    watched->ancestors_made[i].held = NULL;
  }
  static wchar_t folder[PATH_CAPACITY], moved[PATH_CAPACITY], main_dll[PATH_CAPACITY];
  wcscpy(folder, watched->path);
  *wcsrchr(folder, L'\\') = L'\0';
  swprintf(moved, PATH_CAPACITY, L"%ls.old", folder);
  const bool renamed = MoveFileExW(folder, moved, 0) != 0;
  if (renamed) {
    CreateDirectoryW(folder, NULL);
    CreateDirectoryW(watched->path, NULL);
    swprintf(main_dll, PATH_CAPACITY, L"%ls\\main.dll", watched->path);
    CopyFileW(plant, main_dll, FALSE);
  }
  fprintf(stderr, "moved=%d\n", renamed ? 1 : 0);
  fflush(stderr);
}
