// Linked into a console launcher image for the endings case interrupt-before-child
// (--wrap=_Z24child_command_line_buildiPPwS0_ --wrap=__imp_CreateProcessW): once the run is
// unpacked and confirmed, right before its child's start, the launcher says "waiting for the
// interrupt" on standard error and waits until a shutdown has begun (the test's Ctrl+C), then
// goes on as it would have; and it says "creating a process" whenever it is about to create
// one, so that a child created after the shutdown began shows.
#include <stdio.h>
#include <windows.h>

#include "support/fail.h"
#include "support/stop.h"

enum { WAIT_LIMIT_MS = 60000, WAIT_STEP_MS = 10 };

extern "C" failure __real__Z24child_command_line_buildiPPwS0_(int argc, wchar_t **argv, wchar_t **line);

extern "C" failure __wrap__Z24child_command_line_buildiPPwS0_(int argc, wchar_t **argv, wchar_t **line) {
  fputs("waiting for the interrupt\n", stderr);
  fflush(stderr);
  for (DWORD waited = 0; !stop_requested() && waited < WAIT_LIMIT_MS; waited += WAIT_STEP_MS) Sleep(WAIT_STEP_MS);
  return __real__Z24child_command_line_buildiPPwS0_(argc, argv, line);
}

typedef BOOL(WINAPI *create_process_fn)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                        LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
extern "C" create_process_fn __real___imp_CreateProcessW;

static BOOL WINAPI create_process_noted(LPCWSTR program, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                                        LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                        LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
  fputs("creating a process\n", stderr);
  fflush(stderr);
  return __real___imp_CreateProcessW(program, command_line, process, thread, inherit, flags, environment, directory,
                                     startup, created);
}

extern "C" {
create_process_fn __wrap___imp_CreateProcessW = create_process_noted;
}
