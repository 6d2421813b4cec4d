// The demo application's main library: greets, lists its arguments, shows where it runs from
// and what the launcher told it, reads a data file shipped beside it, and returns 0.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "greet.h"

// The data file lives in data\ beside this library, inside the run directory.
static void data_file_show(const wchar_t *main_path) {
  wchar_t path[4096];
  const wchar_t *slash = wcsrchr(main_path, L'\\');
  size_t dir_length = slash != NULL ? (size_t)(slash - main_path) : 0;
  if (dir_length + 32 > sizeof path / sizeof path[0]) return;
  swprintf(path, sizeof path / sizeof path[0], L"%.*ls\\data\\message.txt", (int)dir_length, main_path);
  FILE *file = _wfopen(path, L"rb");
  if (file == NULL) {
    wprintf(L"  (no data file at %ls)\n", path);
    return;
  }
  char line[256];
  while (fgets(line, sizeof line, file) != NULL) printf("  %s", line);
  fclose(file);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_path) {
  wprintf(L"%ls from the demo application.\n", greet_word());
  wprintf(L"main library: %ls\n", main_path);
  for (int i = 0; i < argc; i++) wprintf(L"argument %d: %ls\n", i, argv[i]);
  const wchar_t *dir = _wgetenv(L"TOLVAR_ONEFILE_DIRECTORY");
  const wchar_t *argv0 = _wgetenv(L"TOLVAR_ORIGINAL_ARGV0");
  wprintf(L"launcher directory: %ls\n", dir != NULL ? dir : L"(not set)");
  wprintf(L"started as: %ls\n", argv0 != NULL ? argv0 : L"(not set)");
  wprintf(L"data file:\n");
  fflush(stdout);
  data_file_show(main_path);
  return 0;
}
