// Linked into a console launcher image for the endings case interrupt-before-child
// (--wrap=_Z24child_command_line_buildiPPwS0_), with process_noted.cpp: once the run is
// unpacked and confirmed, right before its child's start, the launcher says "waiting for the
// interrupt" on standard error and waits until a shutdown has begun (the test's Ctrl+C), then
// goes on as it would have.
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
