// The child run's hand-off to the application: load the main library from the run directory
// with a restricted search path and call its run_code export.
#pragma once
#include <wchar.h>

// The application's entry, exported by the main library as "run_code".
typedef int (*run_code_fn)(int argc, wchar_t **argv, const wchar_t *main_library_path);

#include <windows.h>

// Adds run_dir (absolute) to the library search, loads main_library_path (absolute, inside
// run_dir) and returns what its run_code returns for the entry point's argc and argv; reports
// and exits when the library cannot be loaded or has no run_code export. checked_file, when not
// NULL, is the main library's file as the run checked and holds it: the library the system
// mapped must be that very file (not merely one at the same path), or the run ends with "Error,
// the run directory '<run_dir>' was moved or replaced." (exit code 2) before run_code is called.
int main_library_run(int argc, wchar_t **argv, const wchar_t *run_dir,
                     const wchar_t *main_library_path, HANDLE checked_file);
