// The launcher's entry point: one run value, decided near the top, and the forms a run can take
// as one switch on it. Each stage lives in the module named beside it; each returns its failure
// here, and only this file ends the run (after its clean-up), apart from a shutdown, which ends
// it from the thread that heard it.
#include <signal.h>
#include <stdio.h>
#include <windows.h>

#include "common/entry_name.h"         // the main program's form, by its name
#include "common/payload_format.h"     // PAYLOAD_FORMAT_NAME_CAPACITY
#include "launcher/child.h"            // child launch, supervision and stop
#include "launcher/command_line.h"     // the child's command line
#include "launcher/handoff.h"          // the call into the main library
#include "launcher/missing_library.h"  // naming a library the main program misses
#include "launcher/program_path.h"     // the path a packed program is started from
#include "launcher/roles.h"            // role detection, parent set-up
#include "launcher/shutdown.h"         // console events, the end of the session
#include "payload/extract.h"           // extraction, the main program's name
#include "payload/reader.h"            // payload stream
#include "payload/section.h"           // what the packer put into the launcher
#include "run_dir/run_dir.h"           // the run directory: path, creation, removal
#include "support/capacity.h"          // PATH_CAPACITY
#include "support/exe_path.h"          // the launcher's own file, held until the child exists
#include "support/fail.h"              // failures, and how the run ends on one
#include "support/stop.h"              // a shutdown begun on another thread
#include "support/surface.h"           // the progress of a long first start

// What the main program is: a main library (a DLL exporting run_code) that a launcher loads,
// or, named *.exe, a console program that the parent starts as it is.
enum main_form { MAIN_LIBRARY, MAIN_PROGRAM };

// How a run goes on once its run directory holds every file: the forms of a run, chosen in
// one place (run_form_of).
enum run_form {
  // Parent run, main library, in a directory of its own (fresh, or its own copy beside the kept
  // one): a child run of this launcher loads the library, so that the parent outlives it and
  // removes the directory.
  RUN_LIBRARY_CHILD,
  // Parent run, main library, in the kept directory: nothing is removed afterwards, so the
  // library runs in this very process.
  RUN_LIBRARY_HERE,
  // Parent run, packed program, in whichever directory: started as the child itself.
  RUN_PROGRAM,
  // Child run (started by its parent run, which wrote every file): loads the main library from
  // its parent's directory and hands the process over to it.
  RUN_CHILD,
};

// One run: everything that later steps read, decided once and kept here.
struct run {
  int argc;
  wchar_t **argv;
  // The entry point's first argument, or NULL without one: {PROGRAM} and the application's
  // TOLVAR_ORIGINAL_ARGV0.
  const wchar_t *argv0;
  bool child;
  // The run directory: its path and handle, and its state (fresh, own copy, kept).
  run_dir dir;
  // The first record's name, the main program's form by it, and its path in dir.path.
  wchar_t main_name[PAYLOAD_FORMAT_NAME_CAPACITY];
  main_form form;
  wchar_t main_path[PATH_CAPACITY];
  // Parent run: the launcher's own file, held from the start until the child exists.
  HANDLE launcher_file;
  // Parent run, from the moment it could create something until the application takes the
  // process over: a failure cleans up before the run ends.
  bool cleans_up;
};

// The run, owned by wmain. File-scope only because the fault filter and the abort handler,
// which run on whichever thread fails, must reach it for their clean-up; the shutdown threads
// reach its directory through shutdown_run_dir_set.
static run the_run;
// 1 once a parent run's clean-up has begun, so that a failure inside it (or on a second thread
// at the same time) does not start another. Any thread.
static volatile LONG run_cleanup_begun;

// What a failing parent run does before it ends: the file being written is closed and a child
// stopped, so that nothing of the run holds the run directory, which is then removed.
static void run_cleanup(void *context) {
  run *r = (run *)context;
  if (InterlockedExchange(&run_cleanup_begun, 1) != 0) return;
  payload_extract_abandon();
  child_stop(CHILD_STOP_GRACE_MS);
  run_dir_remove(&r->dir);
}

// Ends the run on a failure, cleaning up first in a parent run; nothing on success.
static void run_end_on(run *r, const failure &outcome) {
  if (!failed(outcome)) return;
  failure_end(outcome, r->cleans_up ? run_cleanup : NULL, r);
}

// A fault that no code handles, in the launcher or in a system library it calls, ends the
// parent run like a failure: the run directory goes, and the status is the fault's, never 0.
static LONG WINAPI run_fault_filter(EXCEPTION_POINTERS *fault) {
  fflush(stdout);
  fflush(stderr);
  run_cleanup(&the_run);
  die_exception((uint32_t)fault->ExceptionRecord->ExceptionCode);
}

// An abnormal end (the abort of a broken invariant) in a parent run: the clean-up runs, then
// the abort goes on to end the process as it would have.
static void run_abort_heard(int signal_number) {
  (void)signal_number;
  fflush(stdout);
  fflush(stderr);
  run_cleanup(&the_run);
}

// The main program's path from its name, in the directory the run now uses.
static void main_path_build(run *r) {
  payload_main_path(r->main_path, PATH_CAPACITY, r->dir.path, r->main_name);
}

// The main program's form, by its name, by the rule the packer checked it with.
static void main_form_decide(run *r) {
  r->form = entry_main_form_of(r->main_name, wcslen(r->main_name)) == ENTRY_MAIN_PROGRAM ? MAIN_PROGRAM
                                                                                        : MAIN_LIBRARY;
}

static run_form run_form_of(const run *r) {
  if (r->child) return RUN_CHILD;
  if (r->form == MAIN_PROGRAM) return RUN_PROGRAM;
  return r->dir.state == RUN_DIR_KEPT ? RUN_LIBRARY_HERE : RUN_LIBRARY_CHILD;
}

// Opens the payload the packer put into this launcher.
static failure launcher_payload_open(void) {
  uint64_t length = 0;
  const unsigned char *bytes = payload_section_payload(&length);
  return payload_open(bytes, length);
}

// Both roles, first: the payload section, and the run directory's path from its template.
static void run_dir_decide(run *r) {
  run_end_on(r, payload_section_check());
  uint64_t table_length = 0;
  const unsigned char *table = payload_section_table(&table_length);
  run_end_on(r, run_dir_compute(&r->dir, payload_section_text(PAYLOAD_SECTION_TEXT_run_dir_template),
                                r->argv0, table, table_length));
}

// Parent run: makes the run directory, or takes up the kept one, and fills it unless the kept
// one holds every file already. Nothing is created once a shutdown has begun: the gate keeps
// the shutdown from looking for a run directory that is still being made.
static void run_dir_fill(run *r) {
  stop_gate_enter();
  failure made = r->dir.keeps ? run_dir_kept_open(&r->dir) : run_dir_create(&r->dir);
  stop_gate_leave();
  run_end_on(r, made);
  if (r->dir.state == RUN_DIR_KEPT) {
    run_end_on(r, payload_main_name_read(r->main_name));
    main_form_decide(r);
    main_path_build(r);
    return;
  }
  // A first start of a large application can take a while: the windowed launcher shows how
  // far it has come once it has taken long enough to be noticed.
  surface_progress_begin();
  run_end_on(r, payload_extract_begin(r->main_name));
  main_form_decide(r);
  main_path_build(r);
  // A packed program that could not be started from the run directory is refused before
  // anything is unpacked.
  if (r->form == MAIN_PROGRAM) {
    const wchar_t *startable = NULL;
    run_end_on(r, program_path_startable(r->main_path, r->dir.path, r->dir.held, &startable));
  }
  run_end_on(r, payload_extract(r->dir.path, r->dir.held, r->main_name));
  payload_close();
  if (r->dir.state == RUN_DIR_OWN_COPY) {
    stop_gate_enter();
    run_dir_kept_commit(&r->dir);
    stop_gate_leave();
    main_path_build(r);
  }
}

// The application's run in this process, with the entry point's arguments: a child run's, or
// a kept library's (checked_file: its main file as the check holds it).
static int main_library_call(run *r, int argc, wchar_t **argv, HANDLE checked_file) {
  int result = 0;
  run_end_on(r, main_library_run(argc, argv, r->dir.path, r->main_path, checked_file, &result));
  return result;
}

// A main library in the kept directory runs in this very process: nothing is to be removed
// after it, so no second process needs to outlive it. The process is the application's from
// here on: console events, faults and aborts are its own, as they are a child run's, and a
// failure from here removes nothing.
static int kept_library_run(run *r) {
  // The library is loaded by its path: the path must still lead into the directory checked
  // (and the library mapped must be the file checked, which main_library_run sees to).
  run_end_on(r, run_dir_confirm(&r->dir));
  surface_progress_end();
  SetConsoleCtrlHandler(console_event_handler, FALSE);
  SetUnhandledExceptionFilter(NULL);
  signal(SIGABRT, SIG_DFL);
  r->cleans_up = false;
  exe_file_release(&r->launcher_file);
  child_environment_publish(r->argv0 != NULL ? r->argv0 : L"");
  // Called as the child run calls it: argv[0] is the launcher's own path, which the child
  // run's command line puts first.
  wchar_t *own_path = (wchar_t *)exe_path_plain();
  wchar_t *no_arguments[] = {own_path, NULL};
  if (r->argc > 0) {
    r->argv[0] = own_path;
    return main_library_call(r, r->argc, r->argv, r->dir.main_file);
  }
  return main_library_call(r, 1, no_arguments, r->dir.main_file);
}

// The child of a parent run: this launcher again (the child run, which calls run_code with the
// arguments re-quoted) or the packed program itself (with the command line exactly as typed).
static int child_started_run(run *r) {
  // The window that hears of the session's end, before the child starts. Not earlier: its
  // window library would take its memory while the decoder holds the most, and its loading
  // the processor time that extraction uses. Until that library is loaded the console
  // handler hears logoff and shutdown itself (the system sends them to the handler of a
  // console process that has loaded no window library).
  session_watch_start();
  // The child is started from the run directory's path: it must still name the directory made.
  run_end_on(r, run_dir_confirm(&r->dir));
  const wchar_t *program = NULL;
  wchar_t *command_line = NULL;
  if (r->form == MAIN_PROGRAM) {
    run_end_on(r, program_path_startable(r->main_path, r->dir.path, r->dir.held, &program));
    command_line = child_command_line_typed();
  } else {
    program = exe_path_plain();
    run_end_on(r, child_command_line_build(r->argc, r->argv, &command_line));
  }
  uint32_t exit_code = 0;
  run_end_on(r, child_launch(program, command_line, r->argv0 != NULL ? r->argv0 : L"",
                             &r->launcher_file, &exit_code));
  // A packed program that could not start for a missing library says no more than its status
  // (and, on Windows, a dialog): the line that names the library is the run's to write.
  if (exit_code == (uint32_t)STATUS_DLL_NOT_FOUND && r->form == MAIN_PROGRAM) {
    wchar_t missing[256], needed_by[256];
    if (module_missing_find(r->main_path, r->dir.path, missing, 256, needed_by, 256)) {
      note_module_missing(missing, needed_by);
    }
  }
  // The child has ended: nothing holds the run directory any more.
  run_dir_remove(&r->dir);
  // A run that a shutdown stopped ends as the shutdown says, whatever the child returned.
  if (stop_requested()) stop_park();
  return (int)exit_code;
}

// Started by a user: unpack, run the application, pass its exit code through, clean up.
static void parent_run(run *r) {
  // The file the child run will be started from stays this launcher until the child exists.
  run_end_on(r, exe_file_hold(&r->launcher_file));
  run_parent_setup();
  // From the moment it could have created the run directory, a failing or crashing run
  // removes it.
  r->cleans_up = true;
  SetUnhandledExceptionFilter(run_fault_filter);
  signal(SIGABRT, run_abort_heard);
  run_dir_decide(r);
  // From here on an interrupted, closed or ended console, or the end of the session, stops
  // the run and removes the run directory.
  shutdown_run_dir_set(&r->dir);
  if (!SetConsoleCtrlHandler(console_event_handler, TRUE)) {
    run_end_on(r, failure_message("Error, failed to register signal handler."));
  }
  run_end_on(r, launcher_payload_open());
  run_dir_fill(r);
}

// Started by its parent run, which has written every file, into the directory it tells: its
// own copy beside the kept one when the launcher keeps its run directory (named by the {RANDOM}
// text it published), else the one the template names. A child run creates and removes
// nothing.
static void child_run(run *r) {
  run_dir_decide(r);
  if (r->dir.keeps) run_dir_own_copy_select(&r->dir);
  run_end_on(r, launcher_payload_open());
  run_end_on(r, payload_main_name_read(r->main_name));
  r->form = MAIN_LIBRARY;
  main_path_build(r);
}

int wmain(int argc, wchar_t **argv) {
  // Before anything can load a library: a search by bare name looks in System32 and in the
  // directories added later (the child run adds the run directory), never in the launcher's
  // own folder, the current directory or PATH, where anyone could have put a library.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  run *r = &the_run;
  r->argc = argc;
  r->argv = argv;
  r->argv0 = argc > 0 ? argv[0] : NULL;
  r->launcher_file = INVALID_HANDLE_VALUE;
  run_dir_init(&r->dir);
  run_end_on(r, run_role_decide(&r->child));
  if (r->child) {
    child_run(r);
  } else {
    parent_run(r);
  }
  switch (run_form_of(r)) {
    case RUN_CHILD:
      return main_library_call(r, r->argc, r->argv, NULL);
    case RUN_LIBRARY_HERE:
      return kept_library_run(r);
    case RUN_LIBRARY_CHILD:
    case RUN_PROGRAM:
      return child_started_run(r);
  }
  return 0;
}
