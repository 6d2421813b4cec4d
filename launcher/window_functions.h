// The system's window functions (user32, and the two of gdi32 that drawing needs), found at run
// time: linking them would load the window libraries into every run, on the main thread's way,
// and a console process that has loaded user32 no longer hears of logoff or shutdown through
// its console handler. Only the threads that open a window ask for them.
#pragma once
#include <windows.h>

#define WINDOW_FUNCTIONS_USER32(X) \
  X(RegisterClassExW)              \
  X(CreateWindowExW)               \
  X(DestroyWindow)                 \
  X(DefWindowProcW)                \
  X(ShowWindow)                    \
  X(GetMessageW)                   \
  X(PeekMessageW)                  \
  X(DispatchMessageW)              \
  X(PostMessageW)                  \
  X(MsgWaitForMultipleObjects)     \
  X(EnumWindows)                   \
  X(GetWindowThreadProcessId)      \
  X(GetWindowLongPtrW)             \
  X(SetWindowLongPtrW)             \
  X(GetSystemMetrics)              \
  X(GetClientRect)                 \
  X(InvalidateRect)                \
  X(BeginPaint)                    \
  X(EndPaint)                      \
  X(FillRect)                      \
  X(DrawTextW)                     \
  X(GetSysColorBrush)              \
  X(MessageBoxW)
#define WINDOW_FUNCTIONS_GDI32(X) \
  X(GetStockObject)               \
  X(SelectObject)                 \
  X(SetBkMode)

// One pointer a function, named as the function is and of its type.
struct window_functions {
#define WINDOW_FUNCTION_FIELD(name) decltype(&::name) name;
  WINDOW_FUNCTIONS_USER32(WINDOW_FUNCTION_FIELD)
  WINDOW_FUNCTIONS_GDI32(WINDOW_FUNCTION_FIELD)
#undef WINDOW_FUNCTION_FIELD
};

// Every function above, from the libraries in System32, loaded by the first call on any
// thread; NULL when a library or a function is missing (a system without windows), and then
// on every later call too.
const window_functions *window_functions_get(void);
