// The windowed launcher's surface. A program of the GUI subsystem gets no console of its own, and
// standard streams only where its starter gave it some (a pipe, a file, or the console of a
// program that passed its own). So a line goes, in this order: to the stream as given, when
// there is one; to the console of the program that started the launcher, attached for the
// purpose (a prompt started it), and let go again; else into a message box titled with the
// product name, which the launcher waits on before it ends (none with --quiet-errors). A first
// start that unpacks for longer than half a second shows a progress window (none with
// --no-progress). Linked into the windowed image in place of surface_console.cpp.
#include "support/surface.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/shutdown.h"
#include "launcher/window_functions.h"
#include "payload/section.h"
#include "support/exe_path.h"

enum { SURFACE_TEXT_CAPACITY = 8192, SURFACE_TITLE_CAPACITY = 512 };

// True when handle is a stream the launcher was given: a file, a pipe or a console.
static bool surface_handle_is_stream(HANDLE handle) {
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) return false;
  // FILE_TYPE_UNKNOWN with no error is a stream of a kind the system does not name.
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Writes text to the console of the program that started this one, if it has one; false when
// there is none to attach to.
static bool surface_parent_console_write(const char *text) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE console = CreateFileW(L"CONOUT$",                          /* lpFileName */
                               GENERIC_WRITE,                       /* dwDesiredAccess */
                               FILE_SHARE_READ | FILE_SHARE_WRITE,  /* dwShareMode */
                               NULL,                                /* lpSecurityAttributes */
                               OPEN_EXISTING,                       /* dwCreationDisposition */
                               0,                                   /* dwFlagsAndAttributes */
                               NULL);                               /* hTemplateFile */
  bool written = false;
  if (console != INVALID_HANDLE_VALUE) {
    DWORD count = 0;
    written = WriteFile(console, text, (DWORD)strlen(text), &count, NULL) != 0;
    CloseHandle(console);
  }
  // The console is the starter's: this process only borrowed it for the line.
  FreeConsole();
  return written;
}

// The box's title: the product name the packer wrote into the launcher, or, where there is none
// (or the launcher's texts cannot be read: the failure may be that), the launcher's file name.
static void surface_title_make(wchar_t *title, size_t capacity_units) {
  const wchar_t *product = failed(payload_section_check()) ? L"" : payload_section_text(PAYLOAD_SECTION_TEXT_build_text_product);
  if (product[0] == L'\0') {
    const wchar_t *path = exe_path_plain();
    const wchar_t *last = wcsrchr(path, L'\\');
    product = last != NULL ? last + 1 : path;
  }
  wcsncpy(title, product, capacity_units - 1);
  title[capacity_units - 1] = L'\0';
}

// The text held back for the box, and whether there is one. Written and read on the thread
// that fails, between surface_text_show and surface_held_show.
static char surface_held[SURFACE_TEXT_CAPACITY];
static bool surface_holding;

// Shows text in a message box. The window library is loaded only now: a launcher that never
// fails never pays for it.
static void surface_box_show(const char *text) {
  const window_functions *window = window_functions_get();
  if (window == NULL) return;
  static wchar_t wide[SURFACE_TEXT_CAPACITY];
  // The lines are in the C locale's narrow form (common to both forms' messages).
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, SURFACE_TEXT_CAPACITY) == 0) wide[0] = L'\0';
  size_t length = wcslen(wide);
  while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r')) wide[--length] = L'\0';
  wchar_t title[SURFACE_TITLE_CAPACITY];
  surface_title_make(title, SURFACE_TITLE_CAPACITY);
  window->MessageBoxW(NULL, wide, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

bool surface_text_show(surface_stream stream, const char *text) {
  HANDLE handle = GetStdHandle(stream == SURFACE_STREAM_OUTPUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (surface_handle_is_stream(handle)) {
    FILE *file = stream == SURFACE_STREAM_OUTPUT ? stdout : stderr;
    fputs(text, file);
    fflush(file);
    return true;
  }
  if (surface_parent_console_write(text)) return true;
  // Nobody would close a box on a machine where programs run programs: the exit code tells.
  if (!failed(payload_section_check()) && payload_section_flag_is(PAYLOAD_SECTION_FLAG_QUIET_ERRORS)) return true;
  // A box waits for the user, who may take a while or never come: the run cleans up first.
  strncpy(surface_held, text, SURFACE_TEXT_CAPACITY - 1);
  surface_held[SURFACE_TEXT_CAPACITY - 1] = '\0';
  surface_holding = true;
  return false;
}

void surface_held_show(void) {
  // The box takes the progress window's place.
  surface_progress_end();
  if (!surface_holding) return;
  surface_holding = false;
  surface_box_show(surface_held);
}

// ---- progress of a long first start ----

enum {
  SURFACE_PROGRESS_WIDTH = 380,
  SURFACE_PROGRESS_HEIGHT = 120,
  // How often the window looks at the count: often enough for a smooth bar, seldom enough to
  // take nothing from unpacking.
  SURFACE_PROGRESS_TICK_MS = 50,
  // The bar's steps, which the window keeps as its user data: what it shows.
  SURFACE_PROGRESS_STEPS = 1000,
  // An end waits this long for the window to go; the system takes it with the process anyway.
  SURFACE_PROGRESS_END_WAIT_MS = 2000,
};

static const wchar_t surface_progress_class[] = L"StowawayProgress";

// The count, written by the unpacking thread and read by the window's: each an aligned 64-bit
// value, which x64 stores and loads whole.
static volatile uint64_t surface_progress_done;
static volatile uint64_t surface_progress_total;
// Set by surface_progress_end: the window thread ends, whether or not it has opened its window.
static HANDLE surface_progress_ended;
static HANDLE surface_progress_thread;
// Found by the window thread before its window exists; used by it alone.
static const window_functions *surface_progress_window;
static wchar_t surface_progress_text[SURFACE_TITLE_CAPACITY + 16];

// The steps of the bar the count calls for.
static LONG_PTR surface_progress_steps(void) {
  uint64_t total = surface_progress_total, done = surface_progress_done;
  if (total == 0) return 0;
  if (done >= total) return SURFACE_PROGRESS_STEPS;
  return (LONG_PTR)(done / (total / SURFACE_PROGRESS_STEPS + 1));
}

static void surface_progress_paint(HWND window) {
  const window_functions *f = surface_progress_window;
  PAINTSTRUCT paint;
  HDC dc = f->BeginPaint(window, &paint);
  RECT client;
  f->GetClientRect(window, &client);
  RECT text = {16, 16, client.right - 16, 40};
  f->SelectObject(dc, f->GetStockObject(DEFAULT_GUI_FONT));
  f->SetBkMode(dc, TRANSPARENT);
  f->DrawTextW(dc, surface_progress_text, -1, &text, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  RECT frame = {16, 52, client.right - 16, 72};
  f->FillRect(dc, &frame, f->GetSysColorBrush(COLOR_BTNSHADOW));
  RECT inside = {frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
  f->FillRect(dc, &inside, f->GetSysColorBrush(COLOR_WINDOW));
  LONG_PTR steps = f->GetWindowLongPtrW(window, GWLP_USERDATA);
  inside.right = inside.left + (LONG)((inside.right - inside.left) * steps / SURFACE_PROGRESS_STEPS);
  f->FillRect(dc, &inside, f->GetSysColorBrush(COLOR_HIGHLIGHT));
  f->EndPaint(window, &paint);
}

// Closing the window (its close box, or taskkill without /F, which posts WM_CLOSE to every
// top-level window of the process) stops the start as a closed console does, as does the end of
// the session; the launcher's other window does not exist yet while it unpacks.
static LRESULT CALLBACK surface_progress_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      surface_progress_paint(window);
      return 0;
    case WM_CLOSE:
      run_close();
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) run_close();
      return 0;
    default:
      return surface_progress_window->DefWindowProcW(window, message, wparam, lparam);
  }
}

static HWND surface_progress_open(void) {
  const window_functions *f = surface_progress_window;
  WNDCLASSEXW window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = surface_progress_proc;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  window_class.lpszClassName = surface_progress_class;
  if (f->RegisterClassExW(&window_class) == 0) return NULL;
  wchar_t title[SURFACE_TITLE_CAPACITY];
  surface_title_make(title, SURFACE_TITLE_CAPACITY);
  _snwprintf(surface_progress_text, sizeof surface_progress_text / sizeof(wchar_t) - 1, L"Starting %ls\x2026", title);
  // In the middle of the main screen, where the application's window will most likely come.
  int x = (f->GetSystemMetrics(SM_CXSCREEN) - SURFACE_PROGRESS_WIDTH) / 2;
  int y = (f->GetSystemMetrics(SM_CYSCREEN) - SURFACE_PROGRESS_HEIGHT) / 2;
  HWND window = f->CreateWindowExW(WS_EX_DLGMODALFRAME,                  /* dwExStyle */
                                   surface_progress_class,               /* lpClassName */
                                   title,                                /* lpWindowName */
                                   WS_POPUP | WS_CAPTION | WS_SYSMENU,   /* dwStyle */
                                   x, y,                                 /* X, Y */
                                   SURFACE_PROGRESS_WIDTH,               /* nWidth */
                                   SURFACE_PROGRESS_HEIGHT,              /* nHeight */
                                   NULL,                                 /* hWndParent: top-level */
                                   NULL,                                 /* hMenu */
                                   window_class.hInstance,               /* hInstance */
                                   NULL);                                /* lpParam */
  if (window == NULL) return NULL;
  f->SetWindowLongPtrW(window, GWLP_USERDATA, surface_progress_steps());
  // Shown active: the launcher then holds the foreground, which lets the application it starts
  // take it.
  f->ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

// The window thread: nothing at all until unpacking has taken SURFACE_PROGRESS_DELAY_MS; then
// the window, its bar brought up to the count every tick, until the end.
static DWORD WINAPI surface_progress_run(void *unused) {
  (void)unused;
  if (WaitForSingleObject(surface_progress_ended, SURFACE_PROGRESS_DELAY_MS) != WAIT_TIMEOUT) return 0;
  surface_progress_window = window_functions_get();
  if (surface_progress_window == NULL) return 0;
  const window_functions *f = surface_progress_window;
  HWND window = surface_progress_open();
  if (window == NULL) return 0;
  for (;;) {
    DWORD woken = f->MsgWaitForMultipleObjects(1, &surface_progress_ended, FALSE, SURFACE_PROGRESS_TICK_MS, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
    MSG message;
    while (f->PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) f->DispatchMessageW(&message);
    LONG_PTR steps = surface_progress_steps();
    if (steps != f->GetWindowLongPtrW(window, GWLP_USERDATA)) {
      f->SetWindowLongPtrW(window, GWLP_USERDATA, steps);
      f->InvalidateRect(window, NULL, FALSE);
    }
  }
  f->DestroyWindow(window);
  return 0;
}

void surface_progress_begin(void) {
  if (surface_progress_thread != NULL) return;
  if (failed(payload_section_check()) || payload_section_flag_is(PAYLOAD_SECTION_FLAG_NO_PROGRESS)) return;
  surface_progress_done = 0;
  surface_progress_total = 0;
  surface_progress_ended = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (surface_progress_ended == NULL) return;
  // Without the thread the start simply shows no progress.
  surface_progress_thread = CreateThread(NULL,                  /* lpThreadAttributes */
                                         0,                     /* dwStackSize: the image's default */
                                         surface_progress_run,  /* lpStartAddress */
                                         NULL,                  /* lpParameter */
                                         0,                     /* dwCreationFlags */
                                         NULL);                 /* lpThreadId */
  if (surface_progress_thread == NULL) {
    CloseHandle(surface_progress_ended);
    surface_progress_ended = NULL;
  }
}

void surface_progress_set(uint64_t done, uint64_t total) {
  surface_progress_done = done;
  surface_progress_total = total;
}

void surface_progress_end(void) {
  if (surface_progress_thread == NULL) return;
  SetEvent(surface_progress_ended);
  WaitForSingleObject(surface_progress_thread, SURFACE_PROGRESS_END_WAIT_MS);
  CloseHandle(surface_progress_thread);
  CloseHandle(surface_progress_ended);
  surface_progress_thread = NULL;
  surface_progress_ended = NULL;
}
