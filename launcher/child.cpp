// Child launch and supervision: the parent run publishes two variables for the application,
// starts the child (its own executable again, or the packed main program) and passes the
// child's exit code through.
#include "launcher/child.h"
#include "launcher/child_internal.h"

#include "support/bounded.h"
#include "support/env.h"
#include "support/exe_path.h"
#include "support/fail.h"
#include "support/run_vars.h"
#include "support/stop.h"
#include "support/surface.h"

// Two threads finish with the child run: the main thread, which waits for it and reads its exit
// code, and the console handler's thread, which may wait for it, terminate it and close its
// handle. Each works on a handle of its own so that neither can close what the other still
// waits on:
// - the main thread keeps the handle from process creation to itself (a local of
//   child_launch) and alone waits on it, reads the exit code through it and closes it;
// - child_handle holds a duplicate made right after creation. It is taken out with one atomic
//   exchange, so of any number of handler calls and the main thread's end of run exactly one
//   gets it, and that one closes it; the main thread closes it only if no handler took it.
// A console event before the duplicate is published finds no child to stop; the child run
// shares the console and receives the same event itself.
HANDLE volatile child_handle = NULL;

// The launcher's plain path cut at its last backslash, for TOLVAR_ONEFILE_DIRECTORY. Main
// thread only.
static wchar_t exe_dir[EXE_PATH_CAPACITY];

// The job that holds the child run: closing its last handle, which the system does when this
// process ends in any way (a hard kill included), ends the child, so no child outlives its
// parent and its run directory. Created by child_start; never closed by the launcher.
static HANDLE child_job;

HANDLE child_handle_claim(void) {
  return InterlockedExchangePointer((PVOID volatile *)&child_handle, NULL);
}

// A failed wait counts as a time-out.
void child_stop(DWORD grace_ms) {
  HANDLE child = child_handle_claim();
  if (child == NULL) return;
  if (WaitForSingleObject(child, grace_ms) != WAIT_OBJECT_0) {
    TerminateProcess(child, (UINT)STATUS_CONTROL_C_EXIT);
  }
  CloseHandle(child);
}

// A path without a backslash stays whole; a drive root gives just "C:".
static void exe_dir_publish(void) {
  bounded_copy(exe_dir, EXE_PATH_CAPACITY, exe_path_plain());
  wchar_t *last_backslash = wcsrchr(exe_dir, L'\\');
  if (last_backslash != NULL) *last_backslash = L'\0';
  env_set(RUN_VAR_DIRECTORY, exe_dir);
}

// Hands the console handler a handle of its own. Duplicating a handle of this process into
// this process fails only when handles run out; the handler then finds no child to stop, as
// before creation.
static void child_handle_share(HANDLE process) {
  HANDLE duplicate = NULL;
  BOOL shared = DuplicateHandle(GetCurrentProcess(), /* hSourceProcessHandle */
                                process,             /* hSourceHandle */
                                GetCurrentProcess(), /* hTargetProcessHandle */
                                &duplicate,          /* lpTargetHandle */
                                0,                   /* dwDesiredAccess: see options */
                                FALSE,               /* bInheritHandle */
                                DUPLICATE_SAME_ACCESS); /* dwOptions */
  if (shared) InterlockedExchangePointer((PVOID volatile *)&child_handle, duplicate);
}

// A job that ends its processes when its last handle closes. Processes that the application
// starts itself break away from it silently and live on as they would without the launcher.
// NULL when the system offers none (jobs nest only from Windows 8 on): the child then runs
// unguarded, as it would without a job.
static HANDLE child_job_make(void) {
  HANDLE job = CreateJobObjectW(NULL, NULL);
  if (job == NULL) return NULL;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job,                                /* hJob */
                               JobObjectExtendedLimitInformation,  /* JobObjectInformationClass */
                               &limits,                            /* lpJobObjectInformation */
                               sizeof limits)) {                   /* cbJobObjectInformationLength */
    CloseHandle(job);
    return NULL;
  }
  return job;
}

// Starts the child run with the parent's standard handles, console, environment and current
// directory, into *process; lets go of the launcher's file in *launcher_file once the child
// exists. A failed creation fails the run.
// The child is created suspended and runs only once it is in the job, so that not even its
// first instruction can run unguarded; and only while no shutdown has begun: a shutdown that
// began earlier parks this thread instead, and one that begins later finds the child to stop.
static failure child_start(const wchar_t *program, wchar_t *command_line, HANDLE *launcher_file,
                           HANDLE *process) {
  if (child_job == NULL) child_job = child_job_make();
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Passed as they are, empty or not: the child gets exactly what the parent has.
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created;
  ZeroMemory(&created, sizeof created);
  stop_gate_enter();
  // Creation flags: the same console, and suspended until the child is in the job.
  BOOL started = CreateProcessW(program,                                   /* lpApplicationName */
                                command_line,                              /* lpCommandLine */
                                NULL,                                      /* lpProcessAttributes */
                                NULL,                                      /* lpThreadAttributes */
                                TRUE,                                      /* bInheritHandles */
                                NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,  /* dwCreationFlags */
                                NULL,      /* lpEnvironment: this process's */
                                NULL,      /* lpCurrentDirectory: this one's */
                                &startup,  /* lpStartupInfo */
                                &created); /* lpProcessInformation */
  if (!started) {
    failure why = failure_os_error("Error, couldn't launch child", (int32_t)GetLastError());
    stop_gate_leave();
    return why;
  }
  // The child exists, made from the file held since the start: the file may go now.
  exe_file_release(launcher_file);
  // A failed assignment (a job of ours inside one that forbids it) leaves the child unguarded
  // but running, as before jobs existed.
  if (child_job != NULL) AssignProcessToJobObject(child_job, created.hProcess);
  child_handle_share(created.hProcess);
  ResumeThread(created.hThread);
  CloseHandle(created.hThread);
  stop_gate_leave();
  *process = created.hProcess;
  return failure_none();
}

// Waits on the main thread's own handle, so a handler that has taken the duplicate may close
// it meanwhile. A child that a handler terminated reports STATUS_CONTROL_C_EXIT.
static uint32_t child_wait(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code)) exit_code = 1;
  CloseHandle(process);
  HANDLE unclaimed = child_handle_claim();
  if (unclaimed != NULL) CloseHandle(unclaimed);
  return exit_code;
}

void child_environment_publish(const wchar_t *argv0) {
  exe_dir_publish();
  env_set(RUN_VAR_ORIGINAL_ARGV0, argv0);
}

failure child_launch(const wchar_t *program, wchar_t *command_line, const wchar_t *argv0,
                     HANDLE *launcher_file, uint32_t *exit_code) {
  child_environment_publish(argv0);
  HANDLE process = NULL;
  failure started = child_start(program, command_line, launcher_file, &process);
  if (failed(started)) return started;
  // The application has started: a progress window of the unpacking has done its work.
  surface_progress_end();
  *exit_code = child_wait(process);
  return failure_none();
}
