// Stopping a run from another thread: one lock (the gate) that the main thread holds while it
// creates something, and a flag that, once set, the main thread finds at its next entry.
#include "support/stop.h"

#include <windows.h>

// Held by the main thread for one record or one child start, and briefly by the thread that
// begins a shutdown to wait for the main thread to leave. Statically initialised, so it needs
// no set-up before a console event can arrive.
static SRWLOCK stop_gate = SRWLOCK_INIT;
// 0 until a shutdown begins, then 1 for the rest of the process. Read under the gate by the
// main thread; written by the shutting-down thread before it takes the gate.
static volatile LONG stop_begun = 0;
// Manual-reset event, signalled when the shutdown has removed what it could. Created on first
// need by either side; both use the same one.
static HANDLE volatile stop_done = NULL;

static HANDLE stop_done_event(void) {
  HANDLE event = stop_done;
  if (event != NULL) return event;
  HANDLE created = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (created == NULL) return NULL;
  HANDLE previous = InterlockedCompareExchangePointer((PVOID volatile *)&stop_done, created, NULL);
  if (previous == NULL) return created;
  CloseHandle(created);  // the other thread's event won
  return previous;
}

void stop_gate_enter(void) {
  AcquireSRWLockExclusive(&stop_gate);
  if (stop_begun == 0) return;
  ReleaseSRWLockExclusive(&stop_gate);
  stop_park();
}

void stop_gate_leave(void) { ReleaseSRWLockExclusive(&stop_gate); }

bool stop_requested(void) { return stop_begun != 0; }

void stop_begin(void) {
  InterlockedExchange(&stop_begun, 1);
  stop_done_event();
  // Whatever the main thread is creating, it finishes (or abandons) it first; after this it
  // finds the flag at its next entry.
  AcquireSRWLockExclusive(&stop_gate);
  ReleaseSRWLockExclusive(&stop_gate);
}

void stop_finish(void) {
  HANDLE event = stop_done_event();
  if (event != NULL) SetEvent(event);
}

void stop_park(void) {
  HANDLE event = stop_done_event();
  // Without an event (handles exhausted) the shutdown's own end of the process is awaited.
  if (event != NULL) WaitForSingleObject(event, INFINITE);
  else Sleep(INFINITE);
  ExitProcess((UINT)STATUS_CONTROL_C_EXIT);
}
