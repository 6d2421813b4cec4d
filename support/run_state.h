// The state a whole run shares: the few values that more than one module writes or reads, each
// defined here once, at the bottom of the layering (this module depends on nothing, every
// module may read it). Everything else a module keeps is its own and static.
//
// | value                | written by (when)                       | read by                        | handler thread |
// |----------------------|-----------------------------------------|--------------------------------|----------------|
// | run_dir_template     | the packer, at link time                | launcher/main                  | no             |
// | run_dir              | launcher/main: template_expand, then    | payload/extract (targets),     | reads          |
// |                      | run_dir_normalise (once, both roles)    | launcher/handoff, launcher/    |                |
// |                      |                                         | shutdown (removal)             |                |
// | main_library_path    | payload/extract (first record, once)    | launcher/handoff               | no             |
// | run_dir_created      | payload/extract (parent run, once this  | launcher/shutdown (removal)    | reads          |
// |                      | process has made the run directory)     |                                |                |
//
// Kept by their own modules, for completeness: the launcher's executable path (support/
// exe_path, filled on first use, main thread only); the child run's process handle (launcher/
// child, handed to one thread by child_handle_claim; the handler's thread takes it); the
// shutdown flag and gate (support/stop, any thread); the failure clean-up (support/fail).
//
// The handler's thread reads run_dir and run_dir_created while the main thread may still be
// extracting: run_dir is complete before the handler is registered and never changes after,
// and run_dir_created is set only after the directory exists.
#pragma once
#include <wchar.h>

#include "support/bounded.h"  // PATH_CAPACITY

// The template of the per-run directory, chosen when the launcher is packed: the packer emits
// this definition beside the payload (--run-dir), having refused templates that name unknown
// variables, are not absolute or hold nothing that changes from run to run.
extern "C" const wchar_t run_dir_template[];

// The absolute run directory, the same in both roles: the child computes it from the values
// its parent left in the environment.
extern wchar_t run_dir[PATH_CAPACITY];

// The first record's target path (run directory, backslash, name): empty until extraction
// reads the first name, then fixed for the rest of the process.
extern wchar_t main_library_path[PATH_CAPACITY];

// Set once this process has created the run directory (parent run only); never cleared. A
// directory this process did not make is never removed.
extern volatile bool run_dir_created;
