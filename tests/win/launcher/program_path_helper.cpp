// A program started from the path that program_path_choose gives: prints its own path as the
// system gives it and ends with exit code 7, so that the test sees that it ran, and from where.
#include <windows.h>

#include "tests/win/common/helper.h"

int wmain(void) {
  static wchar_t self[4096];
  GetModuleFileNameW(NULL, self, 4096);
  helper_print(self);
  return 7;
}
