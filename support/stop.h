// Stopping a run from another thread: a console event or the end of the session begins a
// shutdown on a thread of its own while the main thread may be writing files or starting the
// child. The gate makes "shutdown begun" and "the main thread writes or starts something"
// exclusive, so that once a shutdown has begun nothing new appears in the run directory and no
// child is started.
#pragma once

// Main thread, around each step that creates something (a record's directories and file, the
// child process): returns when the step may go ahead, with the gate held until stop_gate_leave.
// Once a shutdown has begun it parks instead (stop_park) and never returns: the shutdown owns
// what the main thread holds.
void stop_gate_enter(void);
void stop_gate_leave(void);
// True once a shutdown has begun; never cleared. Any thread.
bool stop_requested(void);

// The shutting-down thread: marks the shutdown as begun and returns once the main thread is
// outside the gate, after which it creates nothing more. Any number of calls, on any threads.
void stop_begin(void);
// The shutting-down thread, when the run directory is gone (or given up): lets a parked main
// thread end the process.
void stop_finish(void);
// Main thread, once it finds a shutdown begun (stop_gate_enter does this itself): waits until
// the shutdown has finished, then ends the process with STATUS_CONTROL_C_EXIT, the status of a
// process ended by Ctrl+C. Never returns.
[[noreturn]] void stop_park(void);
