// A helper program for the paths tests: performs one expansion (or the launcher's run-directory
// steps) named by its arguments in a process of its own, and prints the result, so that the
// tests can watch abnormal ends, the entry point's argv[0] and a parent/child pair.
//
//   paths_helper expand <capacity> <template>            prints "1|<text>" or "0|<text>"
//   paths_helper expand-noprogram <capacity> <template>  the same with no first argument known
//   paths_helper normalise <text>                        the run directory computed from text
//                                                        (a template), made absolute
//   paths_helper rundir                                  prints "<role> <pid> <run directory>";
//                                                        a parent run starts itself again
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/roles.h"
#include "paths/template.h"
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"
#include "support/bounded.h"

enum { HELPER_OUTPUT_CAPACITY = 32768 };

static wchar_t helper_output[HELPER_OUTPUT_CAPACITY];

// Writes text as UTF-8, so that no locale decides what reaches the test.
static void helper_print(const wchar_t *text) {
  static char narrow[HELPER_OUTPUT_CAPACITY * 3];
  int length = WideCharToMultiByte(CP_UTF8,              /* CodePage */
                                   0,                    /* dwFlags */
                                   text,                 /* lpWideCharStr */
                                   -1,                   /* cchWideChar: up to the NUL */
                                   narrow,               /* lpMultiByteStr */
                                   (int)sizeof narrow,   /* cbMultiByte */
                                   NULL,                 /* lpDefaultChar */
                                   NULL);                /* lpUsedDefaultChar */
  if (length == 0) abort();
  fputs(narrow, stdout);
}

static int helper_expand(const wchar_t *capacity_text, const wchar_t *template_text) {
  size_t capacity = (size_t)wcstoul(capacity_text, NULL, 10);
  if (capacity == 0 || capacity > HELPER_OUTPUT_CAPACITY) return 64;
  bool expanded = template_expand(helper_output, capacity, template_text);
  fputs(expanded ? "1|" : "0|", stdout);
  helper_print(helper_output);
  fputs("\n", stdout);
  return 0;
}

static int helper_normalise(const wchar_t *argv0, const wchar_t *text) {
  run_dir_compute_from(text, argv0);
  helper_print(run_dir_path());
  fputs("\n", stdout);
  return 0;
}

// Starts this program again with "rundir", sharing handles and environment as a parent run
// shares them with its child, and returns the child's exit code.
static int helper_child_run(void) {
  static wchar_t self[4096];
  static wchar_t command_line[4200];
  if (GetModuleFileNameW(NULL, self, 4096) == 0) abort();
  bounded_copy(command_line, 4200, L"\"");
  bounded_append(command_line, 4200, self);
  bounded_append(command_line, 4200, L"\" rundir");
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
    return 65;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}

// The entry point's steps up to the run directory, in the same order.
static int helper_rundir(const wchar_t *argv0) {
  bool child = run_role_is_child();
  if (!child) run_parent_setup();
  run_dir_compute(argv0);

  printf("%s %lu ", child ? "child" : "parent", (unsigned long)GetCurrentProcessId());
  helper_print(run_dir_path());
  fputs("\n", stdout);
  fflush(stdout);  // before the child writes to the same stream
  return child ? 0 : helper_child_run();
}

int wmain(int argc, wchar_t **argv) {
  if (argc == 4 && wcscmp(argv[1], L"expand") == 0) {
    template_program_set(argv[0]);
    return helper_expand(argv[2], argv[3]);
  }
  if (argc == 4 && wcscmp(argv[1], L"expand-noprogram") == 0) {
    template_program_set(NULL);
    return helper_expand(argv[2], argv[3]);
  }
  if (argc == 3 && wcscmp(argv[1], L"normalise") == 0) return helper_normalise(argv[0], argv[2]);
  if (argc == 2 && wcscmp(argv[1], L"rundir") == 0) return helper_rundir(argv[0]);
  fputs("usage: paths_helper expand|expand-noprogram|normalise|rundir ...\n", stderr);
  return 64;
}
