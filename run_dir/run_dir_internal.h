// Run-directory internals that tests drive directly; the launcher reaches the module only
// through run_dir.h.
#pragma once
#include <windows.h>

#include "run_dir/run_dir.h"

// Takes path (absolute) as dir's run directory without expanding a template, as made by this
// process (created) or found (not created, so never removed).
void run_dir_adopt(run_dir *dir, const wchar_t *path, bool created);

// Makes the directory at path and every missing one above it, top down, working in place
// (path is cut at each level's backslash and restored), each made new and held, and
// remembered in dir for the removal at the end (which removes them bottom up while empty). An
// existing entry of that name ends the climb as a success (a file there makes the next level's
// creation fail); so do a drive designator ("C:") and the user's home directory, which count
// as existing without a call: the chain never creates the home directory or anything above it.
// The home directory is looked up only when the climb reaches for a missing level, since its
// lookup loads the shell. No failure when the chain stands; "Error, failed to open '<run
// directory>' for writing." when a level cannot be made, and the expansion's failure for
// '{HOME}' when the home directory cannot be looked up.
failure dir_chain_make(run_dir *dir, wchar_t *path);
