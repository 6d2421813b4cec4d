// A main library: run_code reports what it was given and where it was loaded from, and
// returns the number in its fourth argument (the helper's third).
#include <stdlib.h>
#include <windows.h>

#include "fixture_print.h"

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *library) {
  wchar_t count[16];
  _itow(argc, count, 10);
  fixture_line("argc", count);
  for (int i = 0; i < argc; i++) fixture_line("argv", argv[i]);
  fixture_line("library", library);
  fixture_line("module", fixture_module_path((const void *)&run_code));
  return argc > 3 ? _wtoi(argv[3]) : -1;
}
