// The child run's command line: the launcher's own arguments with the first replaced by the
// module path, each re-quoted so that splitting the result gives the same arguments again.
#pragma once
#include <wchar.h>

enum { MODULE_PATH_CAPACITY = 4096, COMMAND_LINE_CAPACITY = 32768 };

// The executable's file name as GetModuleFileNameW reports it. Filled on first use by
// module_path_fill (command-line build or child launch), read by both; main thread only.
extern wchar_t module_path[MODULE_PATH_CAPACITY];
// Fills module_path if it is still empty; a failed query is an abnormal end.
void module_path_fill(void);

// Builds the child's command line into the process-wide, writable command-line buffer and
// returns it. A line longer than 32767 units is an abnormal end.
wchar_t *child_command_line_build(void);
