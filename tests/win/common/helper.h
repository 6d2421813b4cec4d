// What the helper programs share: text written as UTF-8, and this program started again as a
// child that shares its handles and environment.
#pragma once
#include <wchar.h>

#include "support/fail.h"

enum { HELPER_PRINT_CAPACITY = 32768, HELPER_SELF_RUN_FAILED = 65 };

// Writes text (at most HELPER_PRINT_CAPACITY units, NUL included) to standard output as UTF-8,
// whatever the locale; a text that cannot be converted is an abnormal end.
void helper_print(const wchar_t *text);

// Starts this program again with the arguments mode and, unless NULL, argument (neither quoted),
// inheriting this process's standard handles and environment as a parent run's child does, and
// returns the child's exit code once it has ended; HELPER_SELF_RUN_FAILED, with the system's
// error code on standard error, when it cannot be started.
int helper_self_run(const wchar_t *mode, const wchar_t *argument);

// Ends the helper as the launcher ends on outcome (its line, its exit code), with nothing to
// clean up; nothing when it is no failure.
inline void failure_end_on(const failure &outcome) {
  if (failed(outcome)) failure_end(outcome, NULL, NULL);
}
