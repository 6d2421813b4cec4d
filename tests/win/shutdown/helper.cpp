// Child launch and shutdown seen from outside. The first argument names a scenario; the same
// program plays the parent run and, started again by child_launch with the same arguments, the
// child run, which it recognises by STOWAWAY_TEST_CHILD_ROLE (set by the parent just before
// the launch, never by a test).
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/child.h"
#include "launcher/command_line.h"
#include "launcher/shutdown.h"
#include "paths/template.h"
#include "payload/extract.h"
#include "support/bounded.h"

enum { EXIT_USAGE = 100, CHILD_WAIT_LIMIT_MS = 60000 };

static const wchar_t child_role_variable[] = L"STOWAWAY_TEST_CHILD_ROLE";

static bool child_role(void) {
  return GetEnvironmentVariableW(child_role_variable, NULL, 0) > 0;
}

// The value is the parent helper's process id, which names its release event.
static void child_role_publish(void) {
  wchar_t pid[16];
  swprintf(pid, 16, L"%lu", (unsigned long)GetCurrentProcessId());
  SetEnvironmentVariableW(child_role_variable, pid);
}

static DWORD number_parse(const wchar_t *text) { return (DWORD)wcstoul(text, NULL, 0); }

static void handles_print(const char *who) {
  printf("%s in=%p out=%p err=%p\n", who, GetStdHandle(STD_INPUT_HANDLE),
         GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
}

static void variable_print(const wchar_t *name) {
  static wchar_t value[32768];
  if (GetEnvironmentVariableW(name, value, 32768) == 0) {
    printf("%ls absent\n", name);
  } else {
    printf("%ls=%ls\n", name, value);
  }
}

// The event through which a parent helper lets its waiting child end; named after the parent.
static HANDLE release_event_open(DWORD parent_pid) {
  wchar_t name[64];
  swprintf(name, 64, L"stowaway-shutdown-release-%lu", (unsigned long)parent_pid);
  return CreateEventW(NULL, TRUE, FALSE, name);
}

// ---- child run ----

// report CODE ...: what the child run received, then CODE as its exit code.
static int child_report(int argc, wchar_t **argv) {
  handles_print("child");
  printf("argc=%d\n", argc);
  for (int i = 0; i < argc; i++) printf("argv[%d]=%ls\n", i, argv[i]);
  variable_print(L"TOLVAR_ONEFILE_DIRECTORY");
  variable_print(L"TOLVAR_ORIGINAL_ARGV0");
  fputs("child stderr\n", stderr);
  fflush(stdout);
  fflush(stderr);
  ExitProcess(number_parse(argv[2]));
}

// wait DIR CODE / guard DIR CODE: says "ready", then ends with CODE once the parent helper
// releases it (wait) or a console event ends it first (guard).
static int child_wait_released(wchar_t **argv) {
  HANDLE release = release_event_open(number_parse(_wgetenv(child_role_variable)));
  puts("ready");
  fflush(stdout);
  WaitForSingleObject(release, CHILD_WAIT_LIMIT_MS);
  ExitProcess(number_parse(argv[3]));
}

// sleep MS CODE: a child that a test stops (or not) from outside.
static int child_sleep(wchar_t **argv) {
  Sleep(number_parse(argv[2]));
  ExitProcess(number_parse(argv[3]));
}

// ---- parent run ----

static void run_dir_take(const wchar_t *dir, bool extraction) {
  bounded_copy(run_dir, RUN_DIR_CAPACITY, dir);
  extraction_started = extraction;
}

// report CODE ...: child_launch as the parent run does it, with this process's handles.
static int parent_report(const wchar_t *argv0) {
  handles_print("parent");
  fflush(stdout);
  child_role_publish();
  return (int)child_launch(argv0);
}

// report-no-stdin CODE: the same with no standard input at all.
static int parent_report_no_stdin(const wchar_t *argv0) {
  SetStdHandle(STD_INPUT_HANDLE, NULL);
  return parent_report(argv0);
}

// launch-missing: a module path that names no file.
static int parent_launch_missing(const wchar_t *argv0) {
  bounded_copy(module_path, MODULE_PATH_CAPACITY, L"C:\\stowaway no such directory\\missing.exe");
  child_role_publish();
  return (int)child_launch(argv0);
}

// remove DIR 0|1: one run_dir_remove with the extraction flag as given, no child.
static int parent_remove(wchar_t **argv) {
  run_dir_take(argv[2], number_parse(argv[3]) != 0);
  run_dir_remove();
  printf("attempts=%ld\n", (long)run_dir_remove_attempts);
  return 0;
}

// remove-child DIR MS: a child that sleeps MS and then ends with 7 is the supervised child
// while run_dir_remove runs; afterwards its exit code as this helper's own handle reports it.
static int parent_remove_child(const wchar_t *self, wchar_t **argv) {
  run_dir_take(argv[2], true);
  wchar_t command[4200];
  swprintf(command, 4200, L"\"%ls\" sleep %ls 7", self, argv[3]);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created = {};
  child_role_publish();
  if (!CreateProcessW(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &created)) {
    return EXIT_USAGE;
  }
  CloseHandle(created.hThread);
  HANDLE shared = NULL;
  DuplicateHandle(GetCurrentProcess(), created.hProcess, GetCurrentProcess(), &shared, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  child_handle = shared;
  run_dir_remove();
  // Termination completes asynchronously; the exit code is final once the process has ended.
  WaitForSingleObject(created.hProcess, CHILD_WAIT_LIMIT_MS);
  DWORD exit_code = 0;
  GetExitCodeProcess(created.hProcess, &exit_code);
  printf("child exit=%lu handle=%s attempts=%ld\n", (unsigned long)exit_code,
         child_handle == NULL ? "empty" : "kept", (long)run_dir_remove_attempts);
  return 0;
}

// handler DIR EVENT: the console handler called directly on the main thread.
static int parent_handler(wchar_t **argv) {
  run_dir_take(argv[2], true);
  BOOL result = console_event_handler(number_parse(argv[3]));
  printf("result=%d attempts=%ld\n", (int)result, (long)run_dir_remove_attempts);
  return 0;
}

// guard DIR CODE: the parent run's own arrangement: the handler registered, the child
// launched and waited for, then the run directory removed. A test sends the console event.
static int parent_guard(const wchar_t *argv0, wchar_t **argv) {
  run_dir_take(argv[2], true);
  if (!SetConsoleCtrlHandler(console_event_handler, TRUE)) return EXIT_USAGE;
  release_event_open(GetCurrentProcessId());
  child_role_publish();
  uint32_t exit_code = child_launch(argv0);
  run_dir_remove();
  return (int)exit_code;
}

// Plays the console's thread: once the child is supervised, releases it and runs the handler
// while the main thread is still waiting in child_launch, or has just stopped waiting.
static DWORD WINAPI handler_thread_run(void *release) {
  while (child_handle == NULL) Sleep(1);
  SetEvent((HANDLE)release);
  return (DWORD)console_event_handler(CTRL_C_EVENT);
}

// wait DIR CODE: the handler on a second thread during child_launch.
static int parent_wait(const wchar_t *argv0, wchar_t **argv) {
  run_dir_take(argv[2], true);
  HANDLE release = release_event_open(GetCurrentProcessId());
  HANDLE handler = CreateThread(NULL, 0, handler_thread_run, release, 0, NULL);
  child_role_publish();
  uint32_t exit_code = child_launch(argv0);
  WaitForSingleObject(handler, INFINITE);
  DWORD handler_result = 2;
  GetExitCodeThread(handler, &handler_result);
  run_dir_remove();
  printf("child exit=%lu handler=%lu handle=%s\n", (unsigned long)exit_code,
         (unsigned long)handler_result, child_handle == NULL ? "empty" : "kept");
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return EXIT_USAGE;
  const wchar_t *mode = argv[1];
  if (child_role()) {
    if (wcscmp(mode, L"report") == 0 && argc >= 3) return child_report(argc, argv);
    if (wcscmp(mode, L"report-no-stdin") == 0 && argc >= 3) return child_report(argc, argv);
    if ((wcscmp(mode, L"wait") == 0 || wcscmp(mode, L"guard") == 0) && argc == 4) {
      return child_wait_released(argv);
    }
    if (wcscmp(mode, L"sleep") == 0 && argc == 4) return child_sleep(argv);
    return EXIT_USAGE;
  }
  if (wcscmp(mode, L"report") == 0 && argc >= 3) return parent_report(argv[0]);
  if (wcscmp(mode, L"report-no-stdin") == 0 && argc >= 3) return parent_report_no_stdin(argv[0]);
  if (wcscmp(mode, L"launch-missing") == 0) return parent_launch_missing(argv[0]);
  if (wcscmp(mode, L"remove") == 0 && argc == 4) return parent_remove(argv);
  if (wcscmp(mode, L"remove-child") == 0 && argc == 4) {
    static wchar_t self[MODULE_PATH_CAPACITY];
    GetModuleFileNameW(NULL, self, MODULE_PATH_CAPACITY);
    return parent_remove_child(self, argv);
  }
  if (wcscmp(mode, L"handler") == 0 && argc == 4) return parent_handler(argv);
  if (wcscmp(mode, L"guard") == 0 && argc == 4) return parent_guard(argv[0], argv);
  if (wcscmp(mode, L"wait") == 0 && argc == 4) return parent_wait(argv[0], argv);
  return EXIT_USAGE;
}
