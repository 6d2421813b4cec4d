// What the helper programs share: text written as UTF-8, and this program started again.
#include "tests/win/common/helper.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "support/bounded.h"

// Buffer sizes, in UTF-16 units, for this program's own path and for the command line built from
// it.
enum { SELF_PATH_CAPACITY = 4096, SELF_COMMAND_LINE_CAPACITY = 8192 };

void helper_print(const wchar_t *text) {
  // Static, so the 96 KiB stays off the stack. Three bytes per UTF-16 unit are enough for any
  // text: a single unit becomes at most three UTF-8 bytes, and a surrogate pair becomes four.
  static char narrow[HELPER_PRINT_CAPACITY * 3];
  int length = WideCharToMultiByte(CP_UTF8,              /* CodePage */
                                   0,                    /* dwFlags */
                                   text,                 /* lpWideCharStr */
                                   -1,                   /* cchWideChar: up to the NUL */
                                   narrow,               /* lpMultiByteStr */
                                   (int)sizeof narrow,   /* cbMultiByte */
                                   NULL,                 /* lpDefaultChar */
                                   NULL);                /* lpUsedDefaultChar */
  // WideCharToMultiByte returns 0 when the text does not fit or cannot be converted. Either case
  // ends the helper abnormally rather than print part of the text.
  if (length == 0) abort();
  // fputs adds no line end, so callers supply their own.
  fputs(narrow, stdout);
}

int helper_self_run(const wchar_t *mode, const wchar_t *argument) {
  static wchar_t self[SELF_PATH_CAPACITY];
  static wchar_t command_line[SELF_COMMAND_LINE_CAPACITY];
  if (GetModuleFileNameW(NULL, self, SELF_PATH_CAPACITY) == 0) abort();
  // Only the program path is quoted, so spaces in it stay one argument. For self C:\t\h.exe, mode
  // child and argument x, the line is "C:\t\h.exe" child x.
  bounded_copy(command_line, SELF_COMMAND_LINE_CAPACITY, L"\"");
  bounded_append(command_line, SELF_COMMAND_LINE_CAPACITY, self);
  bounded_append(command_line, SELF_COMMAND_LINE_CAPACITY, L"\" ");
  bounded_append(command_line, SELF_COMMAND_LINE_CAPACITY, mode);
  if (argument != NULL) {
    bounded_append(command_line, SELF_COMMAND_LINE_CAPACITY, L" ");
    bounded_append(command_line, SELF_COMMAND_LINE_CAPACITY, argument);
  }
  // STARTF_USESTDHANDLES, together with bInheritHandles TRUE, gives the child this process's own
  // standard handles, so its output lands where the parent's does.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  BOOL created = CreateProcessW(self,          /* lpApplicationName */
                                command_line,  /* lpCommandLine */
                                NULL,          /* lpProcessAttributes */
                                NULL,          /* lpThreadAttributes */
                                TRUE,          /* bInheritHandles */
                                0,             /* dwCreationFlags */
                                NULL,          /* lpEnvironment: this process's own */
                                NULL,          /* lpCurrentDirectory */
                                &startup,      /* lpStartupInfo */
                                &process);     /* lpProcessInformation */
  if (!created) {
    fprintf(stderr, "CreateProcessW failed: %lu\n", (unsigned long)GetLastError());
    return HELPER_SELF_RUN_FAILED;
  }
  // Waits with no time limit, so a child that never ends keeps the helper waiting too.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = HELPER_SELF_RUN_FAILED;
  GetExitCodeProcess(process.hProcess, &code);
  // The exit code is read before the process handle is closed.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}
