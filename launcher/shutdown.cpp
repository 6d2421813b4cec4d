// Shutdown: the run directory is removed when the parent run ends and when a console event
// ends it, after a child run that outlives its grace period has been terminated.
#include "launcher/shutdown.h"

#include <shellapi.h>

#include "launcher/child.h"
#include "paths/template.h"
#include "payload/extract.h"
#include "support/bounded.h"

enum {
  CHILD_GRACE_MS = 5000,
  REMOVE_PAUSE_MS = 100,
  REMOVE_RETRIES = 20,
  // The run directory, its NUL and the NUL that ends the list of names.
  DELETE_LIST_CAPACITY = RUN_DIR_CAPACITY + 1,
  DELETE_FLAGS = FOF_NOERRORUI | FOF_NOCONFIRMATION | FOF_SILENT,  // no recycle bin
};

volatile LONG run_dir_remove_attempts = 0;

// Takes the child handle, if no other thread has, and ends the child run unless it ends by
// itself within the grace period. A failed wait counts as a time-out.
static void child_stop(void) {
  HANDLE child = child_handle_claim();
  if (child == NULL) return;
  if (WaitForSingleObject(child, CHILD_GRACE_MS) != WAIT_OBJECT_0) TerminateProcess(child, 0);
  CloseHandle(child);
}

// One recursive delete of the run directory. The list lives on the caller's stack because
// both threads may be deleting at once; the result is ignored, since a tree that the other
// thread has removed in part or whole is no failure here.
static void run_dir_delete(void) {
  InterlockedIncrement(&run_dir_remove_attempts);
  wchar_t delete_list[DELETE_LIST_CAPACITY];
  bounded_copy(delete_list, DELETE_LIST_CAPACITY, run_dir);
  delete_list[wcslen(delete_list) + 1] = L'\0';
  SHFILEOPSTRUCTW request;
  ZeroMemory(&request, sizeof request);
  request.hwnd = NULL;
  request.wFunc = FO_DELETE;
  request.pFrom = delete_list;
  request.pTo = L"";
  request.fFlags = DELETE_FLAGS;
  request.fAnyOperationsAborted = FALSE;
  request.hNameMappings = NULL;
  request.lpszProgressTitle = L"";
  SHFileOperationW(&request);
}

// Anything but an existing directory at the path counts as removed.
static bool run_dir_present(void) {
  DWORD attributes = GetFileAttributesW(run_dir);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void run_dir_remove(void) {
  child_stop();
  if (!extraction_started) return;
  run_dir_delete();
  for (int retry = 0; retry < REMOVE_RETRIES; retry++) {
    if (!run_dir_present()) return;
    Sleep(REMOVE_PAUSE_MS);
    run_dir_delete();
  }
  // Whatever is left after the last attempt stays on disk, silently.
}

BOOL WINAPI console_event_handler(DWORD event_type) {
  switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      run_dir_remove();
      break;
    default:
      break;
  }
  // Never handled here: the next handler, and finally the system's default, ends the process.
  return FALSE;
}
