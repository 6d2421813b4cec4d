// Role detection and the parent run's environment set-up.
#include "launcher/roles.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h: psapi.h builds on its types.
#include <psapi.h>

#include "support/bounded.h"
#include "support/env.h"
#include "support/exe_path.h"

enum { PEER_PATH_CAPACITY = 2048, PID_TEXT_CAPACITY = 128 };

// The process id named by marker, or false when the text is not one whole number in range.
// wcstol accepts leading white space and a sign, which is deliberate: such a marker names a
// process too (its {PID} expansion later refuses it).
static bool marker_pid_parse(const wchar_t *marker, DWORD *pid) {
  wchar_t *end = NULL;
  errno = 0;
  long value = wcstol(marker, &end, 10);
  if (errno == ERANGE || end == marker || *end != L'\0') return false;
  *pid = (DWORD)value;
  return true;
}

// True when process pid runs the same executable file as this process, compared as resolved
// and normalised paths.
static bool peer_runs_same_exe(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == NULL) return false;
  wchar_t peer_path[PEER_PATH_CAPACITY];
  DWORD length = K32GetModuleFileNameExW(process,              /* hProcess */
                                         NULL,                 /* hModule: the main module */
                                         peer_path,            /* lpFilename */
                                         PEER_PATH_CAPACITY);  /* nSize */
  if (length == 0) {
    CloseHandle(process);
    return false;
  }
  path_resolve(peer_path, PEER_PATH_CAPACITY);
  path_dir_shorten(peer_path, PEER_PATH_CAPACITY);
  const wchar_t *own_path = exe_path_get(true);
  CloseHandle(process);
  return wcscmp(peer_path, own_path) == 0;
}

run_role run_role_detect(void) {
  run_role role = {false, NULL};
  wchar_t *marker = env_get("TOLVAR_ONEFILE_PARENT");
  if (marker == NULL) return role;
  DWORD pid = 0;
  if (!marker_pid_parse(marker, &pid) || !peer_runs_same_exe(pid)) {
    free(marker);
    return role;
  }
  role.child = true;
  role.marker = marker;
  return role;
}

void run_parent_setup(void) {
  env_unset("TOLVAR_ONEFILE_START");
  env_unset("TOLVAR_ONEFILE_TIME_US");
  env_unset("TOLVAR_ONEFILE_RANDOM");

  char narrow[PID_TEXT_CAPACITY];
  snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
  wchar_t wide[PID_TEXT_CAPACITY];
  bounded_widen(wide, PID_TEXT_CAPACITY, narrow);
  env_set("TOLVAR_ONEFILE_PARENT", wide);
}
