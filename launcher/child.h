// Child launch and supervision: the parent run starts its own executable again with the
// re-quoted command line, inherited handles and environment, and waits for it.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "support/fail.h"

// The shutting-down thread's own handle to the child run: a duplicate of the process handle
// that child_launch waits on, published right after the child is created. Takes it atomically,
// so that exactly one thread (a shutdown, or the main thread once the child has ended) gets
// it, and that one alone uses and closes it; NULL before the child exists and once another
// thread has it.
HANDLE child_handle_claim(void);

// The grace a child run gets to end by itself when the run stops (Ctrl+C, Ctrl+Break, a
// failure of the parent), in milliseconds.
enum { CHILD_STOP_GRACE_MS = 5000 };

// Takes the child handle, if no other thread has, and ends the child run unless it ends by
// itself within grace_ms; then closes the handle. The status given is the one a process ended
// by Ctrl+C has (STATUS_CONTROL_C_EXIT), so the run's exit code says it did not finish. Nothing
// happens before the child exists or once another thread has the handle. Any thread.
void child_stop(DWORD grace_ms);

// Publishes TOLVAR_ONEFILE_DIRECTORY and TOLVAR_ORIGINAL_ARGV0 (argv0: the entry point's first
// argument, or the empty text without one), starts program (a full path) with command_line (a
// writable buffer: process creation may change it) as the child, with this process's console,
// standard handles, environment and current directory, waits for it without a time limit and
// puts its exit code in *exit_code (1 when it cannot be read). The child is either this
// launcher again, as the child run that loads the main library, or the packed main program
// itself. It runs in a job that ends it when this process ends. The launcher's own file, held
// in *launcher_file (exe_file_hold), is let go once the child exists. Fails with "Error,
// couldn't launch child" and the system's reason when the child cannot be created; parks
// (stop_park) when a shutdown has begun before the start.
failure child_launch(const wchar_t *program, wchar_t *command_line, const wchar_t *argv0,
                     HANDLE *launcher_file, uint32_t *exit_code);
// Publishes the two variables child_launch publishes, for an application that runs in this
// very process (a main library in a kept run directory).
void child_environment_publish(const wchar_t *argv0);
