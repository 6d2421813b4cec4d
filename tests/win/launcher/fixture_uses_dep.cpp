// A main library with an import of fixture_dep.dll: loading it means finding that one too.
#include <windows.h>

#include "fixture_print.h"

extern "C" __declspec(dllimport) int fixture_dep_value(void);

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *) {
  HMODULE dep = GetModuleHandleW(L"fixture_dep.dll");
  wchar_t path[32768] = L"";
  if (dep != NULL) GetModuleFileNameW(dep, path, 32768);
  fixture_line("dep", path);
  return fixture_dep_value();
}
