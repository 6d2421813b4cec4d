// Shutdown internals that tests drive directly; the launcher itself reaches them only through
// console_event_handler and the session watch.
#pragma once
#include <windows.h>

#include "run_dir/run_dir.h"

// A shutdown on the calling thread, without ending the process: the main thread is stopped
// from creating anything more, the child is given grace_ms, the run directory dir (NULL: none)
// is removed within budget_ms of the start (INFINITE: the usual attempts), and a parked main
// thread is let go.
void run_shutdown(run_dir *dir, DWORD grace_ms, DWORD budget_ms);
