// The demo application's main library: greets, lists its arguments, shows where it runs from
// and what the launcher told it, reads a data file shipped beside it, and returns 0.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "greet.h"

// Writes text so that it shows as typed, whatever the characters: a console gets UTF-16
// through WriteConsoleW (the C runtime's wide output converts through the "C" locale and
// stops at the first character outside ASCII), a file or pipe gets UTF-8.
static void text_write(const wchar_t *text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(out, &mode)) {
    DWORD written;
    WriteConsoleW(out,                   /* hConsoleOutput */
                  text,                  /* lpBuffer */
                  (DWORD)wcslen(text),   /* nNumberOfCharsToWrite */
                  &written,              /* lpNumberOfCharsWritten */
                  NULL);                 /* lpReserved */
    return;
  }
  static char utf8[4 * 8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  if (n > 1) fwrite(utf8, 1, (size_t)n - 1, stdout);
}

static void text_printf(const wchar_t *format, ...) {
  wchar_t line[8192];
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(line, sizeof line / sizeof line[0] - 1, format, args);
  va_end(args);
  line[n < 0 ? sizeof line / sizeof line[0] - 1 : (size_t)n] = L'\0';
  text_write(line);
}

// The data file lives in data\ beside this library, inside the run directory.
static void data_file_show(const wchar_t *main_path) {
  wchar_t path[4096];
  const wchar_t *slash = wcsrchr(main_path, L'\\');
  size_t dir_length = slash != NULL ? (size_t)(slash - main_path) : 0;
  if (dir_length + 32 > sizeof path / sizeof path[0]) return;
  swprintf(path, sizeof path / sizeof path[0], L"%.*ls\\data\\message.txt", (int)dir_length, main_path);
  FILE *file = _wfopen(path, L"rb");
  if (file == NULL) {
    text_printf(L"  (no data file at %ls)\n", path);
    return;
  }
  char line[256];
  wchar_t wide[256];
  while (fgets(line, sizeof line, file) != NULL) {
    // The file is UTF-8 text.
    if (MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, sizeof wide / sizeof wide[0]) > 0) text_printf(L"  %ls", wide);
  }
  fclose(file);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_path) {
  text_printf(L"%ls from the demo application.\n", greet_word());
  text_printf(L"main library: %ls\n", main_path);
  for (int i = 0; i < argc; i++) text_printf(L"argument %d: %ls\n", i, argv[i]);
  const wchar_t *dir = _wgetenv(L"TOLVAR_ONEFILE_DIRECTORY");
  const wchar_t *argv0 = _wgetenv(L"TOLVAR_ORIGINAL_ARGV0");
  text_printf(L"launcher directory: %ls\n", dir != NULL ? dir : L"(not set)");
  text_printf(L"started as: %ls\n", argv0 != NULL ? argv0 : L"(not set)");
  text_printf(L"data file:\n");
  data_file_show(main_path);
  fflush(stdout);
  return 0;
}
