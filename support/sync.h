// A thread and counting semaphores, as the payload reader's decoder thread uses them, behind
// one small interface: the launcher implements it with the Windows API (sync_windows.cpp), and
// a host build that runs the reader natively (to fuzz it) with the C++ library (sync_std.cpp).
#pragma once

// A semaphore or a thread; NULL holds none.
typedef void *sync_handle;

// A semaphore counting from initial up to at most maximum; NULL when none can be had.
sync_handle sync_semaphore_make(int initial, int maximum);
// Waits until the count is above 0, then takes 1 from it.
void sync_semaphore_wait(sync_handle semaphore);
// Adds 1 to the count (never past the maximum: a release there is lost).
void sync_semaphore_release(sync_handle semaphore);
// Starts run on a thread of its own; NULL when no thread can be had (run is then not called).
sync_handle sync_thread_start(void (*run)(void));
// Waits until the thread's run has returned.
void sync_thread_join(sync_handle thread);
// Releases a semaphore, or a thread that has been joined. NULL does nothing.
void sync_close(sync_handle handle);
