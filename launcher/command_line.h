// The child run's command line: the launcher's own arguments, as the C runtime split them,
// with the first replaced by the launcher's plain path (exe_path_plain), each re-quoted so that
// the child's runtime splits the result back into the same arguments.
#pragma once
#include "support/fail.h"
#include <wchar.h>

// Process creation takes at most 32767 units including the terminating NUL.
enum { COMMAND_LINE_CAPACITY = 32767 };

// Builds the child's command line from the entry point's argc and argv into the process-wide,
// writable command-line buffer, *line. An empty argument is kept (written as ""). A line that
// process creation could not take (32767 units or more) fails as "Error, couldn't launch
// child" with error 206 (the file name or extension is too long), before any process is
// created.
failure child_command_line_build(int argc, wchar_t **argv, wchar_t **line);
// The launcher's own command line exactly as it was given (GetCommandLineW), in the same
// writable buffer, for a packed main program: it sees its arguments as typed, and its first
// one as the user typed the launcher.
wchar_t *child_command_line_typed(void);
