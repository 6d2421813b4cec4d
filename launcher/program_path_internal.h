// Program-path internals that tests drive directly: the choice behind program_path_startable,
// without its ending of the run. The launcher reaches it only through program_path_startable.
#pragma once
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

// Which path process creation can take for a program in the run directory.
enum program_path_form {
  PROGRAM_PATH_FULL,       // the path as it is
  PROGRAM_PATH_SHORT,      // "\\?\" + the run directory's short form + "\" + the name
  PROGRAM_PATH_TOO_LONG,   // neither is shorter than MAX_PATH (or the short form is not to be had)
  PROGRAM_PATH_ELSEWHERE,  // the short form names a directory other than the held one
};

// Writes run_dir + "\" + name (run_dir absolute, held as run_dir_held; name relative, possibly
// through folders) into destination (capacity_units, at least MAX_PATH) in the form returned;
// for the last two, destination holds nothing of use.
program_path_form program_path_choose(wchar_t *destination, size_t capacity_units,
                                      const wchar_t *run_dir, HANDLE run_dir_held,
                                      const wchar_t *name);
