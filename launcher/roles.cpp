// Role detection and the parent run's environment set-up.
#include "launcher/roles.h"

#include <stdint.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h: both build on its types.
#include <psapi.h>
#include <winternl.h>

#include "paths/identity.h"
#include "support/env.h"
#include "support/exe_path.h"
#include "support/fail.h"
#include "support/handle.h"
#include "support/run_vars.h"

enum { PEER_PATH_CAPACITY = 2048 };

// The process id named by marker, or false when the text is not plain ASCII digits with a
// value that fits a process id. Blanks, signs and other digit characters are refused: the
// parent writes its own id in decimal (identity_pid_format), nothing else.
static bool marker_pid_parse(const wchar_t *marker, DWORD *pid) {
  uint64_t value = 0;
  for (const wchar_t *p = marker; *p != L'\0'; p++) {
    if (*p < L'0' || *p > L'9') return false;
    value = value * 10 + (uint64_t)(*p - L'0');
    if (value > 0xFFFFFFFFu) return false;
  }
  *pid = (DWORD)value;
  return marker[0] != L'\0';
}

// The creator is named by the marker but cannot be checked: neither role is safe (see
// creator_runs_same_exe). code is GetLastError() of the failed call, or its equivalent.
static failure creator_unconfirmed(int32_t code) {
  return failure_os_error("Error, couldn't confirm the parent process.", code);
}

// The id of the process that created this one, as the system recorded it. The environment
// only says what a process claims; this says who really started us. The id stays recorded
// after the creator has ended (and may then name another process).
static failure process_creator_id(DWORD *creator) {
  PROCESS_BASIC_INFORMATION info;
  NTSTATUS status = NtQueryInformationProcess(GetCurrentProcess(),      /* ProcessHandle */
                                              ProcessBasicInformation,  /* ProcessInformationClass */
                                              &info,                    /* ProcessInformation */
                                              sizeof info,              /* ProcessInformationLength */
                                              NULL);                    /* ReturnLength */
  // Querying our own process does not fail; should it, nobody can be confirmed as creator.
  if (!NT_SUCCESS(status)) return creator_unconfirmed((int32_t)RtlNtStatusToDosError(status));
  *creator = (DWORD)info.InheritedFromUniqueProcessId;
  return failure_none();
}

// True when the creator (process pid) runs the same executable file as this process, compared
// as resolved and normalised paths. When its executable cannot be learnt (the creator has
// ended, or refuses the query) there is no safe answer: taking the parent role would start a
// further generation, taking the child role would trust an unknown process, so the run ends.
static failure creator_runs_same_exe(DWORD pid, bool *same) {
  handle_owned process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process.held()) return creator_unconfirmed((int32_t)GetLastError());
  wchar_t peer_path[PEER_PATH_CAPACITY];
  DWORD length = K32GetModuleFileNameExW(process.value,        /* hProcess */
                                         NULL,                 /* hModule: the main module */
                                         peer_path,            /* lpFilename */
                                         PEER_PATH_CAPACITY);  /* nSize */
  if (length == 0) return creator_unconfirmed((int32_t)GetLastError());
  path_resolve(peer_path, PEER_PATH_CAPACITY);
  path_dir_shorten(peer_path, PEER_PATH_CAPACITY);
  *same = wcscmp(peer_path, exe_path_resolved()) == 0;
  return failure_none();
}

failure run_role_decide(bool *child) {
  *child = false;
  wchar_t *marker = env_get(RUN_VAR_PARENT);
  if (marker == NULL) return failure_none();
  DWORD pid = 0;
  bool parsed = marker_pid_parse(marker, &pid);
  free(marker);
  // A marker naming any process but our creator is inherited from further up (a launcher
  // started from inside an application) or forged: either way this is a parent run.
  if (!parsed) return failure_none();
  DWORD creator = 0;
  failure asked = process_creator_id(&creator);
  if (failed(asked) || pid != creator) return asked;
  bool same = false;
  asked = creator_runs_same_exe(pid, &same);
  if (failed(asked) || !same) return asked;
  // The values that place the run directory come from the same environment as the marker;
  // only the parent's forms are taken.
  identity_inherited_check();
  *child = true;
  return failure_none();
}

void run_parent_setup(void) {
  env_unset(RUN_VAR_START);
  env_unset(RUN_VAR_TIME_US);
  env_unset(RUN_VAR_RANDOM);

  wchar_t own[PID_TEXT_CAPACITY];
  identity_pid_format(own, PID_TEXT_CAPACITY);
  env_set(RUN_VAR_PARENT, own);
}
