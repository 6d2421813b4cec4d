// Shutdown internals that tests drive directly; the launcher itself reaches them only through
// console_event_handler and the session watch.
#pragma once
#include <windows.h>

// A shutdown on the calling thread, without ending the process: the main thread is stopped
// from creating anything more, the child is given grace_ms, the run directory is removed
// within budget_ms of the start (INFINITE: the usual attempts), and a parked main thread is
// let go.
void run_shutdown(DWORD grace_ms, DWORD budget_ms);
