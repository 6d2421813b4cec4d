// Child launch and shutdown seen from outside. The first argument names a scenario; the same
// program plays the parent run and, started again by child_launch with the same arguments, the
// child run, which it recognises by STOWAWAY_TEST_CHILD_ROLE (set by the parent just before
// the launch, never by a test).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/child.h"
#include "launcher/child_internal.h"
#include "launcher/command_line.h"
#include "launcher/shutdown.h"
#include "launcher/shutdown_internal.h"
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"
#include "support/exe_path.h"
#include "support/fail.h"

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

// The events of the wait scenario, named after the parent helper: the child sets "started"
// once it runs, and waits for "release" to end.
static HANDLE wait_event_open(const wchar_t *what, DWORD parent_pid) {
  wchar_t name[64];
  swprintf(name, 64, L"stowaway-shutdown-%ls-%lu", what, (unsigned long)parent_pid);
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

// wait DIR CODE ORDER: says it runs, and ends with CODE once the parent helper releases it.
static int child_wait_released(wchar_t **argv) {
  DWORD parent_pid = number_parse(_wgetenv(child_role_variable));
  HANDLE release = wait_event_open(L"release", parent_pid);
  SetEvent(wait_event_open(L"started", parent_pid));
  WaitForSingleObject(release, CHILD_WAIT_LIMIT_MS);
  ExitProcess(number_parse(argv[3]));
}

// late-start DIR MARKER: a child that should never have started leaves MARKER behind.
static int child_late_start(wchar_t **argv) {
  HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return 0;
}

// sleep MS CODE: a child that a test stops (or not) from outside.
static int child_sleep(wchar_t **argv) {
  Sleep(number_parse(argv[2]));
  ExitProcess(number_parse(argv[3]));
}

// ---- parent run ----

// The run directory of the parent scenarios, made by the test and adopted as this run's.
static run_dir dir;

// The grace the failure clean-up gives the child: the launcher's, unless a scenario sets less.
static DWORD stop_grace_ms = CHILD_STOP_GRACE_MS;

// The failure clean-up of a parent run once its child may exist.
static void run_failure_cleanup(void *unused) {
  (void)unused;
  child_stop(stop_grace_ms);
  run_dir_remove(&dir);
}

// While traced_child_pid is set, every wait on the child and its termination (linked with
// --wrap=__imp_WaitForSingleObject and --wrap=__imp_TerminateProcess) are noted in stop_trace,
// in order: how long the stop waited and whether the child had ended by then, so that a test
// sees the grace given without timing it.
typedef DWORD(WINAPI *wait_fn)(HANDLE, DWORD);
typedef BOOL(WINAPI *terminate_fn)(HANDLE, UINT);
extern "C" wait_fn __real___imp_WaitForSingleObject;
extern "C" terminate_fn __real___imp_TerminateProcess;
enum { STOP_TRACE_CAPACITY = 256 };
static volatile DWORD traced_child_pid = 0;
static char stop_trace[STOP_TRACE_CAPACITY];

static bool names_traced_child(HANDLE handle) {
  DWORD pid = traced_child_pid;
  return pid != 0 && GetProcessId(handle) == pid;
}

static void stop_trace_append(const char *text) {
  size_t used = strlen(stop_trace);
  snprintf(stop_trace + used, STOP_TRACE_CAPACITY - used, "%s%s", used == 0 ? " " : ", ", text);
}

static DWORD WINAPI wait_traced(HANDLE handle, DWORD ms) {
  bool traced = names_traced_child(handle);
  DWORD result = __real___imp_WaitForSingleObject(handle, ms);
  if (traced) {
    char text[64];
    snprintf(text, 64, "wait %lu ms, %s", (unsigned long)ms,
             result == WAIT_OBJECT_0 ? "ended" : result == WAIT_TIMEOUT ? "timed out" : "failed");
    stop_trace_append(text);
  }
  return result;
}

static BOOL WINAPI terminate_traced(HANDLE handle, UINT code) {
  if (names_traced_child(handle)) stop_trace_append("terminated");
  return __real___imp_TerminateProcess(handle, code);
}

extern "C" {
wait_fn __wrap___imp_WaitForSingleObject = wait_traced;
terminate_fn __wrap___imp_TerminateProcess = terminate_traced;
}

// child_launch as the parent run does it: this program again with the same arguments, a
// failure ending the run after the parent run's clean-up.
static uint32_t parent_child_launch(int argc, wchar_t **argv) {
  static HANDLE launcher_file = INVALID_HANDLE_VALUE;
  wchar_t *command_line = NULL;
  failure outcome = child_command_line_build(argc, argv, &command_line);
  uint32_t exit_code = 0;
  if (!failed(outcome)) outcome = child_launch(exe_path_plain(), command_line, argv[0], &launcher_file, &exit_code);
  if (failed(outcome)) failure_end(outcome, run_failure_cleanup, NULL);
  return exit_code;
}

// report CODE ...: child_launch as the parent run does it, with this process's handles.
static int parent_report(int argc, wchar_t **argv) {
  handles_print("parent");
  fflush(stdout);
  child_role_publish();
  return (int)parent_child_launch(argc, argv);
}

// report-no-stdin CODE: the same with no standard input at all.
static int parent_report_no_stdin(int argc, wchar_t **argv) {
  SetStdHandle(STD_INPUT_HANDLE, NULL);
  return parent_report(argc, argv);
}

// launch-missing DIR: a parent run whose run directory DIR exists, with the clean-up a parent
// run sets for failures, whose executable has been moved away before the child's start, so
// that its path names no file. Run it from a copy: it renames the file it runs from (which
// Windows allows for a running program) to the same name with ".moved" behind it.
static int parent_launch_missing(const wchar_t *self, int argc, wchar_t **argv) {
  run_dir_adopt(&dir, argv[2], true);
  static wchar_t moved[EXE_PATH_CAPACITY + 6];
  swprintf(moved, EXE_PATH_CAPACITY + 6, L"%ls.moved", self);
  if (!MoveFileW(self, moved)) return EXIT_USAGE;
  child_role_publish();
  return (int)parent_child_launch(argc, argv);
}

// remove-child DIR MS [GRACE]: a child that sleeps MS and then ends with 7 is the supervised
// child while the run stops it (GRACE ms, else the launcher's grace) and removes the run
// directory, in that order, as a failing parent run does; afterwards its exit code as this
// helper's own handle reports it, and what the stop did to it.
static int parent_remove_child(const wchar_t *self, int argc, wchar_t **argv) {
  run_dir_adopt(&dir, argv[2], true);
  if (argc == 5) stop_grace_ms = number_parse(argv[4]);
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
  traced_child_pid = created.dwProcessId;
  run_failure_cleanup(NULL);
  traced_child_pid = 0;
  // Termination completes asynchronously; the exit code is final once the process has ended.
  WaitForSingleObject(created.hProcess, CHILD_WAIT_LIMIT_MS);
  DWORD exit_code = 0;
  GetExitCodeProcess(created.hProcess, &exit_code);
  printf("child exit=%lu handle=%s attempts=%ld stop:%s\n", (unsigned long)exit_code,
         child_handle == NULL ? "empty" : "kept", (long)dir.remove_attempts, stop_trace);
  return 0;
}

// handler DIR EVENT: the console handler called directly on the main thread. For an ending it
// removes the run directory and ends the process itself; otherwise it returns.
static int parent_handler(wchar_t **argv) {
  run_dir_adopt(&dir, argv[2], true);
  shutdown_run_dir_set(&dir);
  BOOL result = console_event_handler(number_parse(argv[3]));
  printf("result=%d attempts=%ld\n", (int)result, (long)dir.remove_attempts);
  return 0;
}

// late-start DIR MARKER: a run whose extraction is done (its run directory DIR made by this
// process) and whose shutdown begins before the child's start: what a console event between the
// end of extraction and child_launch leaves the main thread to face. The shutdown runs on the
// main thread, short of ending the process; child_launch must then start nothing and end the
// process with STATUS_CONTROL_C_EXIT once the shutdown has finished.
static int parent_late_start(int argc, wchar_t **argv) {
  run_dir_adopt(&dir, argv[2], true);
  run_shutdown(&dir, CHILD_STOP_GRACE_MS, INFINITE);
  child_role_publish();
  parent_child_launch(argc, argv);
  return 0;
}

// wait DIR CODE during|after: the console handler on a second thread, the role of the
// console's own thread, while the main thread supervises the child in child_launch.
struct handler_thread_plan {
  HANDLE started;   // set by the child once it runs
  HANDLE release;   // lets the child end with CODE
  bool after;       // run the handler only once the main thread has finished with the child
  HANDLE finished;  // set by the main thread once child_launch has returned
};

// Every CloseHandle of the helper passes through here (linked with
// --wrap=__imp_CloseHandle): it counts the successful closes of handles to the watched child
// and every close that fails, which is what closing a closed handle does.
typedef BOOL(WINAPI *close_handle_fn)(HANDLE);
extern "C" close_handle_fn __real___imp_CloseHandle;
static volatile DWORD watched_child_pid = 0;
static volatile LONG child_closes = 0;
static volatile LONG failed_closes = 0;

static BOOL WINAPI close_counted(HANDLE handle) {
  DWORD pid = watched_child_pid;
  bool names_child = pid != 0 && GetProcessId(handle) == pid;
  BOOL closed = __real___imp_CloseHandle(handle);
  if (!closed) InterlockedIncrement(&failed_closes);
  if (closed && names_child) InterlockedIncrement(&child_closes);
  return closed;
}

extern "C" {
close_handle_fn __wrap___imp_CloseHandle = close_counted;
}

static DWORD WINAPI handler_thread_run(void *argument) {
  handler_thread_plan *plan = (handler_thread_plan *)argument;
  // child_launch publishes the handle before the child's first thread runs, so a child that
  // runs has its handle in the slot.
  if (WaitForSingleObject(plan->started, CHILD_WAIT_LIMIT_MS) != WAIT_OBJECT_0) return 1;
  // Safe to look through: nobody finishes with the handle before the child is released.
  watched_child_pid = GetProcessId(child_handle);
  SetEvent(plan->release);
  // The child is ending; "during" calls the handler at once, which normally takes the handle
  // before the main thread's wait returns; "after" waits until the main thread is done with
  // the child, its handle taken.
  if (plan->after && WaitForSingleObject(plan->finished, CHILD_WAIT_LIMIT_MS) != WAIT_OBJECT_0) {
    return 1;
  }
  // What the handler does for Ctrl+C, short of ending the process, so that the main thread's
  // end can be seen.
  run_shutdown(&dir, 5000, INFINITE);
  return 0;
}

// Prints the child's exit code as child_launch returned it, the handler's result, whether the
// handle slot is empty, how many handles to the child were closed (the main thread's own and
// the duplicate: 2) and how many closes failed (none).
static int parent_wait(int argc, wchar_t **argv) {
  run_dir_adopt(&dir, argv[2], true);
  handler_thread_plan plan = {wait_event_open(L"started", GetCurrentProcessId()),
                              wait_event_open(L"release", GetCurrentProcessId()),
                              wcscmp(argv[4], L"after") == 0, CreateEventW(NULL, TRUE, FALSE, NULL)};
  HANDLE handler = CreateThread(NULL, 0, handler_thread_run, &plan, 0, NULL);
  child_role_publish();
  uint32_t exit_code = parent_child_launch(argc, argv);
  SetEvent(plan.finished);
  WaitForSingleObject(handler, INFINITE);
  DWORD handler_result = 2;
  GetExitCodeThread(handler, &handler_result);
  run_failure_cleanup(NULL);
  printf("child exit=%lu handler=%lu handle=%s closes=%ld failed=%ld\n",
         (unsigned long)exit_code, (unsigned long)handler_result,
         child_handle == NULL ? "empty" : "kept", (long)child_closes, (long)failed_closes);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  run_dir_init(&dir);
  if (argc < 2) return EXIT_USAGE;
  const wchar_t *mode = argv[1];
  if (child_role()) {
    if (wcscmp(mode, L"report") == 0 && argc >= 3) return child_report(argc, argv);
    if (wcscmp(mode, L"report-no-stdin") == 0 && argc >= 3) return child_report(argc, argv);
    if (wcscmp(mode, L"wait") == 0 && argc == 5) return child_wait_released(argv);
    if (wcscmp(mode, L"sleep") == 0 && argc == 4) return child_sleep(argv);
    if (wcscmp(mode, L"late-start") == 0 && argc == 4) return child_late_start(argv);
    return EXIT_USAGE;
  }
  if (wcscmp(mode, L"report") == 0 && argc >= 3) return parent_report(argc, argv);
  if (wcscmp(mode, L"report-no-stdin") == 0 && argc >= 3) return parent_report_no_stdin(argc, argv);
  static wchar_t self[EXE_PATH_CAPACITY];
  GetModuleFileNameW(NULL, self, EXE_PATH_CAPACITY);
  if (wcscmp(mode, L"launch-missing") == 0 && argc == 3) {
    return parent_launch_missing(self, argc, argv);
  }
  if (wcscmp(mode, L"remove-child") == 0 && (argc == 4 || argc == 5)) {
    return parent_remove_child(self, argc, argv);
  }
  if (wcscmp(mode, L"handler") == 0 && argc == 4) return parent_handler(argv);
  if (wcscmp(mode, L"wait") == 0 && argc == 5) return parent_wait(argc, argv);
  if (wcscmp(mode, L"late-start") == 0 && argc == 4) return parent_late_start(argc, argv);
  return EXIT_USAGE;
}
