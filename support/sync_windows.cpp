// The reader's thread and semaphores (sync.h) as the Windows API's: handles, and a thread that
// calls the function it is given.
#include "support/sync.h"

#include <windows.h>

sync_handle sync_semaphore_make(int initial, int maximum) {
  return CreateSemaphoreW(NULL,     /* lpSemaphoreAttributes */
                          initial,  /* lInitialCount */
                          maximum,  /* lMaximumCount */
                          NULL);    /* lpName */
}

void sync_semaphore_wait(sync_handle semaphore) { WaitForSingleObject(semaphore, INFINITE); }

void sync_semaphore_release(sync_handle semaphore) { ReleaseSemaphore(semaphore, 1, NULL); }

static DWORD WINAPI sync_thread_run(void *run) {
  ((void (*)(void))run)();
  return 0;
}

sync_handle sync_thread_start(void (*run)(void)) {
  return CreateThread(NULL,             /* lpThreadAttributes */
                      0,                /* dwStackSize: the image's default */
                      sync_thread_run,  /* lpStartAddress */
                      (void *)run,      /* lpParameter */
                      0,                /* dwCreationFlags */
                      NULL);            /* lpThreadId */
}

void sync_thread_join(sync_handle thread) { WaitForSingleObject(thread, INFINITE); }

void sync_close(sync_handle handle) {
  if (handle != NULL) CloseHandle(handle);
}
