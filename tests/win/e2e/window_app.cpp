// A small program of the GUI subsystem, packed as it is by the windowed tests: it opens a window
// of its own and says, on the standard output it was given (if any), what it finds about its
// console, then ends as its arguments ask.
//   report    write "window made", "console window: none|present" (the console it shares, which
//             a GUI program gets only from a starter that passes its own) and, without one,
//             "parent console: none|attached" (whether the program that started it, the
//             launcher, has a console it could attach to)
//   after=MS  close its window MS milliseconds after it is made (default: stay until closed)
//   exit=N    end with N (default 0)
//   stubborn  refuse to close when asked (WM_CLOSE): only ending the process ends it
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static UINT window_exit_code;
static UINT window_after_ms = INFINITE;
static bool window_stubborn;

// A line on the standard output as given: a GUI program's runtime has no console to write to.
static void line_write(const char *text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == NULL || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text, (DWORD)strlen(text), &written, NULL);
  WriteFile(out, "\r\n", 2, &written, NULL);
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      KillTimer(window, 1);
      PostMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      if (window_stubborn) return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage((int)window_exit_code);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int wmain(int argc, wchar_t **argv) {
  bool report = false;
  for (int i = 1; i < argc; i++) {
    if (wcscmp(argv[i], L"report") == 0) report = true;
    if (wcscmp(argv[i], L"stubborn") == 0) window_stubborn = true;
    if (wcsncmp(argv[i], L"after=", 6) == 0) window_after_ms = (UINT)wcstoul(argv[i] + 6, NULL, 10);
    if (wcsncmp(argv[i], L"exit=", 5) == 0) window_exit_code = (UINT)wcstoul(argv[i] + 5, NULL, 0);
  }
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = L"StowawayTestWindow";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"StowawayTestWindow", L"Stowaway test window", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, NULL, NULL, window_class.hInstance, NULL);
  if (window == NULL) return 101;
  if (report) {
    line_write("window made");
    bool console = GetConsoleWindow() != NULL;
    line_write(console ? "console window: present" : "console window: none");
    if (!console) {
      bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
      if (attached) FreeConsole();
      line_write(attached ? "parent console: attached" : "parent console: none");
    }
  }
  if (window_after_ms != INFINITE) SetTimer(window, 1, window_after_ms, NULL);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return (int)message.wParam;
}
