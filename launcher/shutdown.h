// Shutdown: removing the run directory at the end of a parent run, when it fails, and when a
// console event (Ctrl+C, Ctrl+Break, close, logoff, shutdown) or the end of the session ends
// it, stopping a child run that outlives a grace period first.
#pragma once
#include <windows.h>

#include "run_dir/run_dir.h"

// Parent run, before console_event_handler is registered and the session watch started: the
// run directory that a shutdown removes (the run's own, which lives until the process ends).
void shutdown_run_dir_set(run_dir *dir);

// The parent run's console control handler. For events 0, 1, 2, 5 and 6 it shuts the run down:
// the main thread creates nothing more, the child is stopped (5 s grace for Ctrl+C and
// Ctrl+Break; 3 s for close, logoff and shutdown, whose whole clean-up must fit in the 5 s the
// system allows), the run directory removed, and the process ends with STATUS_CONTROL_C_EXIT.
// Any other event: FALSE, for the next handler.
BOOL WINAPI console_event_handler(DWORD event_type);
// The shutdown of a closed console, from any thread, ending the process: for the end of the
// session, and for a polite close before there is a child to pass it to (the launcher's
// window, or its progress window, closed while it unpacks).
[[noreturn]] void run_close(void);
// Starts the thread whose hidden top-level window hears of logoff and shutdown, which a
// console process with a window (and any windowed one) learns only through window messages; its
// answer to the end of the session is the same shutdown as for a console close. A polite close
// of the launcher (WM_CLOSE to that window: taskkill without /F) is passed on to the
// application's top-level windows, which get the child's grace to end it; a child that outlives
// it is ended, and the run directory goes in either case. Without a window station (a
// service, say) it ends quietly. The thread loads the window library itself, so none is
// loaded on the main thread's way.
void session_watch_start(void);
