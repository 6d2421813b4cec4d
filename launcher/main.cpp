// The launcher's entry point: the main sequence of a run, top to bottom. Each stage lives in
// the module named beside it.
#include <stdint.h>
#include <windows.h>

#include "launcher/child.h"       // child launch and supervision
#include "launcher/handoff.h"     // the child run's call into the main library
#include "launcher/roles.h"       // role detection, parent set-up
#include "launcher/shutdown.h"    // console events, run-directory removal
#include "paths/template.h"       // run directory: expansion, normalisation
#include "payload/extract.h"      // extraction
#include "payload/reader.h"       // payload stream
#include "support/fail.h"         // failures, and the clean-up they run
#include "support/run_state.h"    // run directory, main-library path: the state all stages share
#include "support/stop.h"         // a shutdown begun on another thread

// The payload the packer links into the launcher's read-only data (its assembly source defines
// both): the bytes of the payload file and their count.
extern "C" const unsigned char payload_bytes[];
extern "C" const uint64_t payload_length;

// What a failing parent run does before it ends: the file being written is closed, so that
// nothing of its own holds the run directory, which is then removed.
static void run_failure_cleanup(void) {
  payload_extract_abandon();
  run_dir_remove();
}

int wmain(int argc, wchar_t **argv) {
  // Before anything can load a library: a search by bare name looks in System32 and in the
  // directories added later (the child run adds the run directory), never in the launcher's
  // own folder, the current directory or PATH, where anyone could have put a library.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);

  run_role role = run_role_detect();
  if (!role.child) run_parent_setup();
  // A parent run that fails once it has created its run directory removes it first. The
  // child run never removes anything.
  if (!role.child) fail_cleanup_set(run_failure_cleanup);

  // Both roles compute the same run directory: the child from the values its parent stored.
  template_program_set(argc > 0 ? argv[0] : NULL);
  // A failed expansion is reported before the text is made absolute: a part-expanded (even
  // empty) text would otherwise end inside the normalisation without a word.
  if (!template_expand(run_dir, PATH_CAPACITY, run_dir_template)) {
    die_expand_failed(run_dir_template);
  }
  run_dir_normalise();

  // From here on an interrupted, closed or ended console, or the end of the session, stops
  // the run and removes the run directory.
  if (!role.child) {
    if (!SetConsoleCtrlHandler(console_event_handler, TRUE)) {
      die("Error, failed to register signal handler.");
    }
  }

  payload_open(payload_bytes, payload_length);
  // The child run only learns the main library's path: its parent has written every file.
  payload_extract(role.child);
  if (role.child) return main_library_run(argc, argv);

  payload_close();
  // The window that hears of the session's end, before the child starts. Not earlier: its
  // window library would take its memory while the decoder holds the most, and its loading
  // the processor time that extraction uses. Until that library is loaded the console
  // handler hears logoff and shutdown itself (the system sends them to the handler of a
  // console process that has loaded no window library).
  session_watch_start();
  uint32_t exit_code = child_launch(argc, argv);
  run_dir_remove();
  // A run that a shutdown stopped ends as the shutdown says, whatever the child returned.
  if (stop_requested()) stop_park();
  return (int)exit_code;
}
