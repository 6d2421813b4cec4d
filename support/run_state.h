// The state a whole run shares: the few values that more than one module writes or reads, each
// defined here once, at the bottom of the layering (this module depends on nothing, every
// module may read it). Everything else a module keeps is its own and static.
//
// | value             | written by (when)                        | read by           | shutdown |
// |-------------------|------------------------------------------|-------------------|----------|
// | run_dir_template  | the packer, at link time                 | launcher/main     | -        |
// | run_dir           | launcher/main, through template_expand   | payload/extract,  | reads    |
// |                   | and run_dir_normalise (once, both roles, | launcher/handoff, |          |
// |                   | before the console handler exists)       | launcher/shutdown |          |
// | main_library_path | payload/extract (first record, once)     | launcher/handoff  | -        |
// | run_dir_created   | payload/extract (parent run, right after | launcher/shutdown | reads    |
// |                   | this process made the run directory)     |                   |          |
//
// The shutdown threads are the console handler's and the session watch's (launcher/shutdown);
// they may run while the main thread is still extracting. run_dir is complete before either
// exists and never changes after; run_dir_created is set only once the directory exists, and
// the removal reads it, so a directory this process did not make is never removed.
//
// Kept by their own modules: the launcher's executable path (support/exe_path, filled on first
// use, main thread only); the child run's process handle (launcher/child, taken by exactly one
// thread through child_handle_claim); the shutdown flag and gate (support/stop, any thread);
// the failure clean-up (support/fail, set once by launcher/main).
#pragma once
#include <wchar.h>

#include "support/bounded.h"  // PATH_CAPACITY

// The template of the per-run directory, chosen when the launcher is packed: the packer emits
// this definition beside the payload (--run-dir), having refused templates that name unknown
// variables, are not absolute or hold nothing that changes from run to run.
#include "common/launcher_symbols.h"  // run_dir_template

// The absolute run directory, the same in both roles: the child computes it from the values
// its parent left in the environment.
extern wchar_t run_dir[PATH_CAPACITY];

// The first record's target path (run directory, backslash, name): empty until extraction
// reads the first name, then fixed for the rest of the process.
extern wchar_t main_library_path[PATH_CAPACITY];

// Set once this process has created the run directory (parent run only); never cleared. A
// directory this process did not make is never removed.
extern volatile bool run_dir_created;
