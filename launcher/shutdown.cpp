// Shutdown: a console event or the end of the session stops the parent run from a thread of
// its own. The order is the same for every ending: the main thread is kept from creating
// anything more, extraction lets go of what it holds, the child run is stopped, the run
// directory removed, a parked main thread let go, and the process ends with
// STATUS_CONTROL_C_EXIT.
#include "launcher/shutdown.h"
#include "launcher/shutdown_internal.h"

#include "launcher/child.h"
#include "launcher/window_functions.h"
#include "payload/extract.h"
#include "run_dir/run_dir.h"
#include "support/stop.h"

enum {
  // Console close, logoff and shutdown: the system ends the process about 5 s after the
  // event. The child's grace and the removal after it must both fit, with room to spare.
  CLOSE_GRACE_MS = 3000,
  CLOSE_BUDGET_MS = 4500,
};

// The run directory a shutdown removes. Written once by the main thread (shutdown_run_dir_set)
// before the console handler is registered and the session watch started; read by their
// threads when a shutdown begins.
static run_dir *volatile shutdown_dir;

void shutdown_run_dir_set(run_dir *dir) { shutdown_dir = dir; }

void run_shutdown(run_dir *dir, DWORD grace_ms, DWORD budget_ms) {
  ULONGLONG start = GetTickCount64();
  stop_begin();
  // The main thread is outside the gate and stays out: what extraction holds can go.
  payload_extract_abandon();
  child_stop(grace_ms);
  if (dir != NULL) {
    if (budget_ms == INFINITE) {
      run_dir_remove(dir);
    } else {
      run_dir_remove_by(dir, start + budget_ms);
    }
  }
  stop_finish();
}

// The end of a run that a shutdown stopped: STATUS_CONTROL_C_EXIT, the status Windows' own
// processing of Ctrl+C gives, so that an interrupted run never reports success. Ending here
// rather than leaving it to the system's default makes the status the same everywhere (Wine's
// default processing exits with 0).
[[noreturn]] static void run_shutdown_exit(void) { ExitProcess((UINT)STATUS_CONTROL_C_EXIT); }

void run_close(void) {
  run_shutdown(shutdown_dir, CLOSE_GRACE_MS, CLOSE_BUDGET_MS);
  run_shutdown_exit();
}

BOOL WINAPI console_event_handler(DWORD event_type) {
  switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      run_shutdown(shutdown_dir, CHILD_STOP_GRACE_MS, INFINITE);
      run_shutdown_exit();
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      run_close();
    default:
      // Not an ending: the next handler, and finally the system's default, decides.
      return FALSE;
  }
}

// ---- the end of the session ----

// Found by the watch thread before its window exists; read by the window procedure and what it
// calls, on the same thread.
static const window_functions *session_window;

// Passes a close on to one top-level window when it belongs to the process whose id is in
// context.
static BOOL CALLBACK session_close_pass(HWND window, LPARAM context) {
  DWORD process = 0;
  session_window->GetWindowThreadProcessId(window, &process);
  if (process == (DWORD)context) session_window->PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// A polite close of the launcher (WM_CLOSE to its window, which is what taskkill without /F
// sends): the application is asked the same way, through its own top-level windows, and given
// the grace to end; the main thread then ends the run as after any end of the child, removing
// the run directory and passing the exit code through. A child that outlives the grace is
// ended, and the run ends with the status of an interrupted one. Before the child exists (the
// run is still unpacking) the close stops the run as a closed console does.
static void session_close(void) {
  HANDLE child = child_handle_claim();
  if (child == NULL) run_close();
  session_window->EnumWindows(session_close_pass, (LPARAM)GetProcessId(child));
  if (WaitForSingleObject(child, CHILD_STOP_GRACE_MS) != WAIT_OBJECT_0) {
    TerminateProcess(child, (UINT)STATUS_CONTROL_C_EXIT);
  }
  CloseHandle(child);
}

static const wchar_t session_window_class[] = L"StowawaySessionWatch";

// Asked whether the session may end, the run says yes; told that it ends, it shuts down within
// the system's budget before returning, after which the system ends the process. Closed
// politely, it asks the application to close (session_close).
static LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_CLOSE) {
    session_close();
    return 0;
  }
  if (message == WM_ENDSESSION) {
    if (!wparam) return 0;  // the session goes on after all
    run_close();
  }
  return session_window->DefWindowProcW(window, message, wparam, lparam);
}

static DWORD WINAPI session_watch_run(void *unused) {
  (void)unused;
  session_window = window_functions_get();
  if (session_window == NULL) return 0;
  WNDCLASSEXW window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = session_window_proc;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = session_window_class;
  if (session_window->RegisterClassExW(&window_class) == 0) return 0;
  // Top-level and never shown: a message-only window would not be told of the session's end.
  HWND window = session_window->CreateWindowExW(0,                       /* dwExStyle */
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
  while (session_window->GetMessageW(&message, NULL, 0, 0) > 0) session_window->DispatchMessageW(&message);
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
