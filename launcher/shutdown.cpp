// Shutdown: the run directory is removed when the parent run ends, when it fails and when a
// console event or the end of the session ends it, after a child run that outlives its grace
// period has been terminated.
#include "launcher/shutdown.h"

#include "launcher/child.h"
#include "launcher/shutdown_internal.h"
#include "launcher/tree_remove.h"
#include "support/run_state.h"
#include "support/stop.h"

enum {
  CHILD_GRACE_MS = 5000,
  // Console close, logoff and shutdown: the system ends the process about 5 s after the
  // event. The child's grace and the removal after it must both fit, with room to spare.
  CLOSE_GRACE_MS = 3000,
  CLOSE_BUDGET_MS = 4500,
  REMOVE_PAUSE_MS = 100,
  REMOVE_RETRIES = 20,
};

static const ULONGLONG NO_DEADLINE = ~(ULONGLONG)0;

volatile LONG run_dir_remove_attempts = 0;

// Takes the child handle, if no other thread has, and ends the child run unless it ends by
// itself within grace_ms. A failed wait counts as a time-out. The status given is the one a
// process ended by Ctrl+C has, so the run's exit code says it did not finish.
static void child_stop(DWORD grace_ms) {
  HANDLE child = child_handle_claim();
  if (child == NULL) return;
  if (WaitForSingleObject(child, grace_ms) != WAIT_OBJECT_0) {
    TerminateProcess(child, (UINT)STATUS_CONTROL_C_EXIT);
  }
  CloseHandle(child);
}

static bool run_dir_delete(void) {
  InterlockedIncrement(&run_dir_remove_attempts);
  return tree_remove(run_dir);
}

// The first pass, then up to 20 more 100 ms apart while anything is left and the deadline
// (a GetTickCount64 value) leaves room for a pause. Whatever is left after that stays on disk,
// silently.
static void run_dir_remove_until(ULONGLONG deadline) {
  // Only a directory this process created is ever removed.
  if (!run_dir_created) return;
  if (run_dir_delete()) return;
  for (int retry = 0; retry < REMOVE_RETRIES; retry++) {
    if (deadline != NO_DEADLINE && GetTickCount64() + REMOVE_PAUSE_MS >= deadline) return;
    Sleep(REMOVE_PAUSE_MS);
    if (run_dir_delete()) return;
  }
}

void run_dir_remove(void) {
  child_stop(CHILD_GRACE_MS);
  run_dir_remove_until(NO_DEADLINE);
}

void run_shutdown(DWORD grace_ms, DWORD budget_ms) {
  ULONGLONG start = GetTickCount64();
  stop_begin();
  child_stop(grace_ms);
  run_dir_remove_until(budget_ms == INFINITE ? NO_DEADLINE : start + budget_ms);
  stop_finish();
}

// The end of a run that a shutdown stopped: STATUS_CONTROL_C_EXIT, the status Windows' own
// processing of Ctrl+C gives, so that an interrupted run never reports success. Ending here
// rather than leaving it to the system's default makes the status the same everywhere (Wine's
// default processing exits with 0).
[[noreturn]] static void run_shutdown_exit(void) { ExitProcess((UINT)STATUS_CONTROL_C_EXIT); }

BOOL WINAPI console_event_handler(DWORD event_type) {
  switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      run_shutdown(CHILD_GRACE_MS, INFINITE);
      run_shutdown_exit();
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      run_shutdown(CLOSE_GRACE_MS, CLOSE_BUDGET_MS);
      run_shutdown_exit();
    default:
      // Not an ending: the next handler, and finally the system's default, decides.
      return FALSE;
  }
}

// ---- the end of the session ----

// The window functions, from the system's user32, found at run time: linking them would load
// user32 (and gdi32) into every run on the main thread's way.
typedef ATOM(WINAPI *register_class_fn)(const WNDCLASSEXW *);
typedef HWND(WINAPI *create_window_fn)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND,
                                       HMENU, HINSTANCE, LPVOID);
typedef BOOL(WINAPI *get_message_fn)(LPMSG, HWND, UINT, UINT);
typedef LRESULT(WINAPI *dispatch_message_fn)(const MSG *);
typedef LRESULT(WINAPI *def_window_proc_fn)(HWND, UINT, WPARAM, LPARAM);

// Set by the watch thread before its window exists; read by the window procedure on the same
// thread.
static def_window_proc_fn session_default_proc;

static const wchar_t session_window_class[] = L"StowawaySessionWatch";

// Asked whether the session may end, the run says yes; told that it ends, it shuts down within
// the system's budget before returning, after which the system ends the process.
static LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (!wparam) return 0;  // the session goes on after all
    run_shutdown(CLOSE_GRACE_MS, CLOSE_BUDGET_MS);
    run_shutdown_exit();
  }
  return session_default_proc(window, message, wparam, lparam);
}

static DWORD WINAPI session_watch_run(void *unused) {
  (void)unused;
  HMODULE user32 = LoadLibraryExW(L"user32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == NULL) return 0;
  register_class_fn register_class =
      (register_class_fn)(void *)GetProcAddress(user32, "RegisterClassExW");
  create_window_fn create_window = (create_window_fn)(void *)GetProcAddress(user32, "CreateWindowExW");
  get_message_fn get_message = (get_message_fn)(void *)GetProcAddress(user32, "GetMessageW");
  dispatch_message_fn dispatch_message =
      (dispatch_message_fn)(void *)GetProcAddress(user32, "DispatchMessageW");
  session_default_proc = (def_window_proc_fn)(void *)GetProcAddress(user32, "DefWindowProcW");
  if (register_class == NULL || create_window == NULL || get_message == NULL ||
      dispatch_message == NULL || session_default_proc == NULL) {
    return 0;
  }
  WNDCLASSEXW window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = session_window_proc;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = session_window_class;
  if (register_class(&window_class) == 0) return 0;
  // Top-level and never shown: a message-only window would not be told of the session's end.
  HWND window = create_window(0,                       /* dwExStyle */
                              session_window_class,    /* lpClassName */
                              L"",                     /* lpWindowName */
                              WS_OVERLAPPED,           /* dwStyle: without WS_VISIBLE */
                              0, 0, 0, 0,              /* X, Y, nWidth, nHeight */
                              NULL,                    /* hWndParent: top-level */
                              NULL,                    /* hMenu */
                              window_class.hInstance,  /* hInstance */
                              NULL);                   /* lpParam */
  if (window == NULL) return 0;
  MSG message;
  while (get_message(&message, NULL, 0, 0) > 0) dispatch_message(&message);
  return 0;
}

void session_watch_start(void) {
  // Without the thread the run goes on without hearing of the session's end, as a run
  // without a window station does.
  HANDLE thread = CreateThread(NULL,               /* lpThreadAttributes */
                               0,                  /* dwStackSize: the image's default */
                               session_watch_run,  /* lpStartAddress */
                               NULL,               /* lpParameter */
                               0,                  /* dwCreationFlags */
                               NULL);              /* lpThreadId */
  if (thread != NULL) CloseHandle(thread);
}
