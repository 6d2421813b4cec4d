// Linked into a console launcher image for the endings case interrupt-before-child
// (--wrap=_Z24child_command_line_buildiPPwS0_), with process_noted.cpp: once the run is
// unpacked and confirmed, right before its child's start, the launcher waits for its session
// window, says "waiting for the interrupt" on standard error and waits until a shutdown has
// begun (the test's Ctrl+C), then goes on as it would have.
#include <stdio.h>
#include <windows.h>

#include "launcher/window_functions.h"
#include "support/fail.h"
#include "support/stop.h"

enum { WAIT_LIMIT_MS = 60000, WAIT_STEP_MS = 10 };

extern "C" failure __real__Z24child_command_line_buildiPPwS0_(int argc, wchar_t **argv, wchar_t **line);

static BOOL CALLBACK window_own_find(HWND window, LPARAM found) {
  DWORD process = 0;
  window_functions_get()->GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  *(bool *)found = true;
  return FALSE;
}

// Whether the session watch's window exists (a top-level window of this process), or cannot.
static bool session_window_exists(void) {
  const window_functions *window = window_functions_get();
  if (window == NULL) return true;
  bool found = false;
  window->EnumWindows(window_own_find, (LPARAM)&found);
  return found;
}

extern "C" failure __wrap__Z24child_command_line_buildiPPwS0_(int argc, wchar_t **argv, wchar_t **line) {
  // Wine makes the session's desktop process for the first window, by forking this process. A
  // Ctrl+C (SIGINT to the process group) that lands between the fork and the exec leaves the
  // fork stuck for good under the launcher's name. So the test's interrupt waits until the
  // window exists, and the desktop with it.
  for (DWORD waited = 0; !session_window_exists() && waited < WAIT_LIMIT_MS; waited += WAIT_STEP_MS) Sleep(WAIT_STEP_MS);
  fputs("waiting for the interrupt\n", stderr);
  fflush(stderr);
  for (DWORD waited = 0; !stop_requested() && waited < WAIT_LIMIT_MS; waited += WAIT_STEP_MS) Sleep(WAIT_STEP_MS);
  return __real__Z24child_command_line_buildiPPwS0_(argc, argv, line);
}
