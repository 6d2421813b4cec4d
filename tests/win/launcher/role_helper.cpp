// Role detection seen from outside: "detect" runs run_role_decide (and the parent set-up in
// a parent run) and prints the role and the four variables it may touch; "sleep"
// keeps the process alive, as a peer whose id a test can put in TOLVAR_ONEFILE_PARENT.
// A child run must be created by the process its marker names, so three more modes make this
// program the creator of a detecting process:
//   spawn PROGRAM MARKER    runs "PROGRAM detect" with TOLVAR_ONEFILE_PARENT set to MARKER,
//                           '#' in it replaced by this process's id and '^' by that id plus
//                           2^32 (the same id to a conversion that wraps); returns its exit
//                           code
//   orphan PROGRAM MARKER   the same, but the creator has ended before the detection starts:
//                           a "spawn-suspended" process creates it suspended and ends, then
//                           this one resumes it
//   spawn-suspended ...     the middle process of "orphan"; its exit code is the handle of the
//                           detecting process's main thread, duplicated into its creator
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
// After windows.h: it builds on its types.
#include <winternl.h>

#include "launcher/roles.h"
#include "tests/win/common/helper.h"

enum { EXIT_USAGE = 100, VALUE_CAPACITY = 32768 };

static wchar_t value[VALUE_CAPACITY];

// Read directly from the system so that an empty variable and an absent one stay apart.
static void variable_print(const wchar_t *name) {
  SetLastError(0);
  DWORD length = GetEnvironmentVariableW(name, value, VALUE_CAPACITY);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    printf("%ls absent\n", name);
  } else {
    printf("%ls=%ls\n", name, value);
  }
}

// The id of the process that created this one, as the system recorded it.
static DWORD creator_id(void) {
  PROCESS_BASIC_INFORMATION info;
  NtQueryInformationProcess(GetCurrentProcess(),      /* ProcessHandle */
                            ProcessBasicInformation,  /* ProcessInformationClass */
                            &info,                    /* ProcessInformation */
                            sizeof info,              /* ProcessInformationLength */
                            NULL);                    /* ReturnLength */
  return (DWORD)info.InheritedFromUniqueProcessId;
}

static int role_show(void) {
  bool child = false;
  failure_end_on(run_role_decide(&child));
  if (!child) run_parent_setup();
  printf("pid=%lu\n", (unsigned long)GetCurrentProcessId());
  printf("creator=%lu\n", (unsigned long)creator_id());
  printf("role=%s\n", child ? "child" : "parent");
  variable_print(L"TOLVAR_ONEFILE_PARENT");
  variable_print(L"TOLVAR_ONEFILE_START");
  variable_print(L"TOLVAR_ONEFILE_TIME_US");
  variable_print(L"TOLVAR_ONEFILE_RANDOM");
  return 0;
}

// Says "ready" once running (its main module is then known to other processes) and lives
// until its standard input reaches its end, which happens at the latest when the test that
// started it ends.
static int sleep_until_released(void) {
  fputs("ready\n", stdout);
  fflush(stdout);
  char byte;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, NULL) && got > 0) {
  }
  return 0;
}

// Starts "program arguments" with the marker set (its '#' and '^' replaced as for spawn) and
// this process's standard handles; the result holds both handles, or a null process on failure.
static PROCESS_INFORMATION detector_start(const wchar_t *program, const wchar_t *arguments,
                                          const wchar_t *marker, DWORD flags) {
  static wchar_t marker_text[256];
  static wchar_t command[4096];
  size_t n = 0;
  for (const wchar_t *p = marker; *p != L'\0' && n < 200; p++) {
    if (*p == L'#') {
      n += (size_t)swprintf(marker_text + n, 256 - n, L"%lu", (unsigned long)GetCurrentProcessId());
    } else if (*p == L'^') {
      unsigned long long wrapped = (1ULL << 32) + GetCurrentProcessId();
      n += (size_t)swprintf(marker_text + n, 256 - n, L"%llu", wrapped);
    } else {
      marker_text[n++] = *p;
    }
  }
  marker_text[n] = L'\0';
  SetEnvironmentVariableW(L"TOLVAR_ONEFILE_PARENT", marker_text);
  swprintf(command, 4096, L"\"%ls\" %ls", program, arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // Under load Wine now and then fails a process creation that succeeds a moment later; what
  // is under test is the started process, so a creation is tried again, and only a failure
  // that stays is said, on standard error (where the tests expect nothing).
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 3; attempt++) {
    if (CreateProcessW(program,      /* lpApplicationName */
                       command,      /* lpCommandLine */
                       NULL,         /* lpProcessAttributes */
                       NULL,         /* lpThreadAttributes */
                       TRUE,         /* bInheritHandles: the standard handles */
                       flags,        /* dwCreationFlags */
                       NULL,         /* lpEnvironment: ours, with the marker */
                       NULL,         /* lpCurrentDirectory */
                       &startup,     /* lpStartupInfo */
                       &started)) {  /* lpProcessInformation */
      return started;
    }
    error = GetLastError();
    Sleep(200);
  }
  fwprintf(stderr, L"role_helper: CreateProcessW failed (error %lu)\n", (unsigned long)error);
  started.hProcess = NULL;
  return started;
}

static int spawn(const wchar_t *program, const wchar_t *marker) {
  PROCESS_INFORMATION started = detector_start(program, L"detect", marker, 0);
  if (started.hProcess == NULL) return EXIT_USAGE;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = EXIT_USAGE;
  GetExitCodeProcess(started.hProcess, &code);
  return (int)code;
}

static int spawn_suspended(const wchar_t *program, const wchar_t *marker) {
  PROCESS_INFORMATION started = detector_start(program, L"detect", marker, CREATE_SUSPENDED);
  if (started.hProcess == NULL) return 0;
  HANDLE creator = OpenProcess(PROCESS_DUP_HANDLE, FALSE, creator_id());
  HANDLE thread_there = NULL;
  DuplicateHandle(GetCurrentProcess(),  /* hSourceProcessHandle */
                  started.hThread,      /* hSourceHandle */
                  creator,              /* hTargetProcessHandle */
                  &thread_there,        /* lpTargetHandle */
                  0,                    /* dwDesiredAccess */
                  FALSE,                /* bInheritHandle */
                  DUPLICATE_SAME_ACCESS);  /* dwOptions */
  return (int)(DWORD)(ULONG_PTR)thread_there;
}

static int orphan(const wchar_t *program, const wchar_t *marker) {
  static wchar_t self[4096];
  static wchar_t arguments[8192];
  GetModuleFileNameW(NULL, self, 4096);
  swprintf(arguments, 8192, L"spawn-suspended \"%ls\" \"%ls\"", program, marker);
  PROCESS_INFORMATION middle = detector_start(self, arguments, L"", 0);
  if (middle.hProcess == NULL) return EXIT_USAGE;
  // The middle process's handle stays open, so its id is not reused: the detector finds an
  // ended creator under its marker.
  WaitForSingleObject(middle.hProcess, INFINITE);
  DWORD thread_value = 0;
  GetExitCodeProcess(middle.hProcess, &thread_value);
  HANDLE thread = (HANDLE)(ULONG_PTR)thread_value;
  if (thread == NULL || ResumeThread(thread) == (DWORD)-1) return EXIT_USAGE;
  WaitForSingleObject(thread, INFINITE);
  // The main thread ends with the process's exit code.
  DWORD code = EXIT_USAGE;
  GetExitCodeThread(thread, &code);
  return (int)code;
}

int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && wcscmp(argv[1], L"detect") == 0) return role_show();
  if (argc == 2 && wcscmp(argv[1], L"sleep") == 0) return sleep_until_released();
  if (argc == 4 && wcscmp(argv[1], L"spawn") == 0) return spawn(argv[2], argv[3]);
  if (argc == 4 && wcscmp(argv[1], L"spawn-suspended") == 0) return spawn_suspended(argv[2], argv[3]);
  if (argc == 4 && wcscmp(argv[1], L"orphan") == 0) return orphan(argv[2], argv[3]);
  return EXIT_USAGE;
}
