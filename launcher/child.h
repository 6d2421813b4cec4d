// Child launch and supervision: the parent run starts its own executable again with the
// re-quoted command line, inherited handles and environment, and waits for it.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

// The child run's process handle from its creation until one thread finishes with it; NULL
// otherwise. Shared by the main thread (child_launch) and the console handler's thread
// (run_dir_remove): whichever finishes with it claims it with child_handle_claim, and only
// the claimer closes it.
extern HANDLE volatile child_handle;
// Atomically takes the handle out of child_handle; NULL when the other thread has it already.
HANDLE child_handle_claim(void);

// Publishes TOLVAR_ONEFILE_DIRECTORY and TOLVAR_ORIGINAL_ARGV0 (argv0: the entry point's first
// argument), starts the child run, waits for it without a time limit and returns its exit
// code (1 when it cannot be read). Reports and exits when the child cannot be created.
uint32_t child_launch(const wchar_t *argv0);
