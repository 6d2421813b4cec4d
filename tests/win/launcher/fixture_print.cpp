// Output of the fixture libraries: UTF-8 lines written straight to standard output.
#include "fixture_print.h"

#include <string.h>

void fixture_line(const char *name, const wchar_t *text) {
  static char line[65536];
  size_t used = strlen(name);
  memcpy(line, name, used);
  line[used++] = '=';
  // With a length of -1 the converter also writes and counts the terminating null, so n - 1 bytes
  // are kept; a failed conversion returns 0 and leaves the text out, and the size given keeps one
  // byte free for the line feed.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, line + used, (int)(sizeof line - used - 1),
                              NULL, NULL);
  used += n > 0 ? (size_t)n - 1 : 0;
  line[used++] = '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)used, &written, NULL);
}

const wchar_t *fixture_module_path(const void *address_inside) {
  static wchar_t path[32768];
  HMODULE module = NULL;
  // The unchanged-refcount flag means the looked-up module needs no FreeLibrary afterwards.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCWSTR)address_inside, &module);
  path[0] = L'\0';
  GetModuleFileNameW(module, path, 32768);
  return path;
}
