// A main library that imports a system library the launcher itself never loads (winhttp.dll),
// so loading it means finding that import in the system directory.
#include <windows.h>
#include <winhttp.h>

#include "fixture_print.h"

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *) {
  // Calling into the import keeps the linker from dropping it.
  WinHttpCheckPlatform();
  HMODULE system = GetModuleHandleW(L"winhttp.dll");
  wchar_t path[32768] = L"";
  if (system != NULL) GetModuleFileNameW(system, path, 32768);
  fixture_line("system", path);
  return 43;
}
