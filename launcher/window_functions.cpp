// The window functions, loaded once for every thread that opens a window.
#include "launcher/window_functions.h"

// Filled by window_functions_load; handed out only through window_functions_loaded, which is set
// after every lookup succeeded, so no caller sees a partial table.
static window_functions window_functions_found;
static const window_functions *window_functions_loaded;

// Loads both libraries and finds every function; the answer of window_functions_get.
static BOOL CALLBACK window_functions_load(INIT_ONCE *once, void *parameter, void **context) {
  (void)once;
  (void)parameter;
  (void)context;
  HMODULE user32 = LoadLibraryExW(L"user32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE gdi32 = LoadLibraryExW(L"gdi32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Returning TRUE even here marks the one-time load done: later calls do not retry and get NULL.
  if (user32 == NULL || gdi32 == NULL) return TRUE;
  window_functions *f = &window_functions_found;
  bool complete = true;
// Each listed name is looked up by its own spelling and cast, through void *, to its field's type;
// one missing name clears complete, yet the rest are still looked up.
#define WINDOW_FUNCTION_FIND(library, name)                                    \
  f->name = (decltype(f->name))(void *)GetProcAddress(library, #name);         \
  complete = complete && f->name != NULL;
#define WINDOW_FUNCTION_USER32(name) WINDOW_FUNCTION_FIND(user32, name)
#define WINDOW_FUNCTION_GDI32(name) WINDOW_FUNCTION_FIND(gdi32, name)
  WINDOW_FUNCTIONS_USER32(WINDOW_FUNCTION_USER32)
  WINDOW_FUNCTIONS_GDI32(WINDOW_FUNCTION_GDI32)
#undef WINDOW_FUNCTION_USER32
#undef WINDOW_FUNCTION_GDI32
#undef WINDOW_FUNCTION_FIND
  if (complete) window_functions_loaded = f;
  return TRUE;
}

const window_functions *window_functions_get(void) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, window_functions_load, NULL, NULL);
  return window_functions_loaded;
}
