// Shutdown: removing the run directory at the end of a parent run and on console events
// (Ctrl+C, Ctrl+Break, close, logoff, shutdown), stopping a child run that outlives a grace
// period first.
#pragma once
#include <windows.h>

// Stops a still-supervised child run (5 s grace, then terminated with exit code 0), then
// deletes the run directory, retrying up to 20 times 100 ms apart. Reports nothing. May run on
// the main thread and the console handler's thread at once.
void run_dir_remove(void);
// The parent run's console control handler: removes the run directory for events 0, 1, 2, 5
// and 6 and always returns FALSE, so the system's default processing ends the process.
BOOL WINAPI console_event_handler(DWORD event_type);

// For tests only: the number of delete attempts run_dir_remove has made in this process, on
// any thread. The launcher itself never reads it.
extern volatile LONG run_dir_remove_attempts;
