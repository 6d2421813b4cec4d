// The child run's hand-off to the application: load the main library from the run directory
// with a restricted search path and call its run_code export.
#pragma once
#include <wchar.h>

// The application's entry, exported by the main library as "run_code".
typedef int (*run_code_fn)(int argc, wchar_t **argv, const wchar_t *main_library_path);

#include <windows.h>

#include "support/fail.h"

// Adds run_dir (absolute) to the library search, loads main_library_path (absolute, inside
// run_dir) and puts what its run_code returns for the entry point's argc and argv in *result.
// Fails with "Error, load DLL." and the system's reason (and the missing library's line where
// one is missing) when the library cannot be loaded, "Error, DLL entry point not found." when
// it has no run_code export. checked_file, when not NULL, is the main library's file as the
// run checked and holds it: the library the system mapped must be that very file (not merely
// one at the same path), or it fails with "Error, the run directory '<run_dir>' was moved or
// replaced." before run_code is called.
failure main_library_run(int argc, wchar_t **argv, const wchar_t *run_dir,
                         const wchar_t *main_library_path, HANDLE checked_file, int *result);
