// The launcher's entry point: the two sequences a start can run, each top to bottom. Each
// stage lives in the module named beside it.
#include <windows.h>

#include "common/entry_name.h"        // the main program's form, by its name
#include "launcher/child.h"           // child launch, supervision and stop
#include "launcher/command_line.h"    // the child's command line
#include "launcher/handoff.h"         // the child run's call into the main library
#include "launcher/missing_library.h"  // naming a library the main program misses
#include "launcher/program_path.h"    // the path a packed program is started from
#include "launcher/roles.h"           // role detection, parent set-up
#include "launcher/shutdown.h"        // console events, the end of the session
#include "payload/extract.h"          // extraction, the main library's path
#include "payload/reader.h"           // payload stream
#include "payload/section.h"          // what the packer put into the launcher
#include "run_dir/cache.h"            // a kept run directory's file table
#include "run_dir/run_dir.h"          // the run directory: path, creation, removal
#include "support/capacity.h"         // PATH_CAPACITY
#include "support/exe_path.h"         // the launcher's own file, held until the child exists
#include "support/fail.h"             // failures, and the clean-up they run
#include "support/stop.h"             // a shutdown begun on another thread

// The main program's path: run directory + "\" + the first record's name, filled once by
// extraction (parent run) or by payload_main_path_read (child run, which loads it). A main
// library (a DLL exporting run_code) or, named *.exe, a console program the parent starts.
static wchar_t main_program_path[PATH_CAPACITY];

// Whether the main program is a program of its own rather than a main library: by its name,
// by the rule the packer checked it with.
static bool main_program_is_exe(const wchar_t *path) {
  return entry_main_form_of(path, wcslen(path)) == ENTRY_MAIN_PROGRAM;
}

// What a failing parent run does before it ends: the file being written is closed and a child
// run stopped, so that nothing of the run holds the run directory, which is then removed.
static void parent_failure_cleanup(void) {
  payload_extract_abandon();
  child_stop(CHILD_STOP_GRACE_MS);
  run_dir_remove();
}

// A fault that no code handles, in the launcher or in a system library it calls, ends the
// parent run like a failure: the run directory goes, and the status is the fault's, never 0.
static LONG WINAPI parent_fault_filter(EXCEPTION_POINTERS *fault) {
  die_exception((uint32_t)fault->ExceptionRecord->ExceptionCode);
}

static void main_program_missing_note(const wchar_t *path) {
  wchar_t missing[256], needed_by[256];
  if (module_missing_find(path, run_dir_path(), missing, 256, needed_by, 256)) {
    note_module_missing(missing, needed_by);
  }
}

// A main library in a kept run directory runs in this very process: nothing is to be removed
// after it, so no second process needs to outlive it. It is called as the child run calls it,
// argv[0] the launcher's own path, and the process is the application's from here on: console
// events and faults are its own, as they are a child run's.
static int kept_library_run(int argc, wchar_t **argv) {
  // The library is loaded by its path: the path must still lead into the directory checked
  // (and the library mapped must be the file checked, which main_library_run sees to).
  run_dir_confirm();
  SetConsoleCtrlHandler(console_event_handler, FALSE);
  SetUnhandledExceptionFilter(NULL);
  exe_file_release();
  child_environment_publish(argc > 0 ? argv[0] : L"");
  wchar_t *own_path = (wchar_t *)exe_path_plain();
  wchar_t *no_arguments[] = {own_path, NULL};
  if (argc > 0) {
    argv[0] = own_path;
  } else {
    argc = 1;
    argv = no_arguments;
  }
  return main_library_run(argc, argv, run_dir_path(), main_program_path, cache_main_file());
}

// Opens the payload the packer put into this launcher.
static void launcher_payload_open(void) {
  uint64_t length = 0;
  const unsigned char *bytes = payload_section_payload(&length);
  payload_open(bytes, length);
}

// Started by a user: unpack, start the child, pass its exit code through, clean up. The two
// forms differ only in the child: the launcher again, as the child run that loads the main
// library and calls run_code with the arguments re-quoted; or the packed program itself, with
// the command line exactly as typed.
static int parent_run(int argc, wchar_t **argv) {
  // The file the child run will be started from stays this launcher until the child exists.
  exe_file_hold();
  run_parent_setup();
  // From the moment it could have created the run directory, a failing or crashing run
  // removes it.
  fail_cleanup_set(parent_failure_cleanup);
  SetUnhandledExceptionFilter(parent_fault_filter);
  run_dir_compute(argc > 0 ? argv[0] : NULL);

  // From here on an interrupted, closed or ended console, or the end of the session, stops
  // the run and removes the run directory.
  if (!SetConsoleCtrlHandler(console_event_handler, TRUE)) {
    die("Error, failed to register signal handler.");
  }

  launcher_payload_open();
  // Nothing is created once a shutdown has begun: the gate keeps the shutdown from looking
  // for a run directory that is still being made. A launcher that keeps its run directory
  // uses the kept one when it passes its check, and otherwise fills a fresh one and puts it
  // in place.
  stop_gate_enter();
  bool kept_ready = cache_enabled() ? run_dir_kept_open() : (run_dir_create(), false);
  stop_gate_leave();
  if (kept_ready) {
    payload_main_path_read(main_program_path, PATH_CAPACITY, run_dir_path());
  } else {
    // A packed program that could not be started from the run directory is refused before
    // anything is unpacked.
    payload_extract_begin(main_program_path, PATH_CAPACITY, run_dir_path());
    if (main_program_is_exe(main_program_path)) {
      program_path_startable(main_program_path, run_dir_path(), run_dir_handle());
    }
    payload_extract(run_dir_path(), run_dir_handle());
    payload_close();
    if (cache_enabled()) {
      stop_gate_enter();
      run_dir_kept_commit();
      stop_gate_leave();
    }
    payload_main_path(main_program_path, PATH_CAPACITY, run_dir_path());
  }
  if (run_dir_is_kept() && !main_program_is_exe(main_program_path)) {
    return kept_library_run(argc, argv);
  }

  // The window that hears of the session's end, before the child starts. Not earlier: its
  // window library would take its memory while the decoder holds the most, and its loading
  // the processor time that extraction uses. Until that library is loaded the console
  // handler hears logoff and shutdown itself (the system sends them to the handler of a
  // console process that has loaded no window library).
  session_watch_start();
  // The child is started from the run directory's path: it must still name the directory made.
  run_dir_confirm();
  const wchar_t *argv0 = argc > 0 ? argv[0] : L"";
  uint32_t exit_code =
      main_program_is_exe(main_program_path)
          ? child_launch(
                program_path_startable(main_program_path, run_dir_path(), run_dir_handle()),
                child_command_line_typed(), argv0)
          : child_launch(exe_path_plain(), child_command_line_build(argc, argv), argv0);
  // A packed program that could not start for a missing library says no more than its status
  // (and, on Windows, a dialog): the line that names the library is the run's to write.
  if (exit_code == (uint32_t)STATUS_DLL_NOT_FOUND && main_program_is_exe(main_program_path)) {
    main_program_missing_note(main_program_path);
  }
  // The child has ended: nothing holds the run directory any more.
  run_dir_remove();
  // A run that a shutdown stopped ends as the shutdown says, whatever the child returned.
  if (stop_requested()) stop_park();
  return (int)exit_code;
}

// Started by its parent run, which has written every file: load the main library from the
// same run directory and hand the process over to it. A child run creates and removes nothing.
static int child_run(int argc, wchar_t **argv) {
  run_dir_compute(argc > 0 ? argv[0] : NULL);
  if (cache_enabled()) run_dir_own_copy_select();
  launcher_payload_open();
  payload_main_path_read(main_program_path, PATH_CAPACITY, run_dir_path());
  return main_library_run(argc, argv, run_dir_path(), main_program_path, NULL);
}

int wmain(int argc, wchar_t **argv) {
  // Before anything can load a library: a search by bare name looks in System32 and in the
  // directories added later (the child run adds the run directory), never in the launcher's
  // own folder, the current directory or PATH, where anyone could have put a library.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  return run_role_is_child() ? child_run(argc, argv) : parent_run(argc, argv);
}
