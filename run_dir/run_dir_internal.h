// Run-directory internals that tests drive directly; the launcher reaches the module only
// through run_dir.h.
#pragma once
#include <windows.h>

// run_dir_compute with a template of the caller's instead of the packed one.
void run_dir_compute_from(const wchar_t *template_text, const wchar_t *argv0);

// Takes path (absolute) as the run directory without expanding a template, as made by this
// process (created) or found (not created, so never removed).
void run_dir_adopt(const wchar_t *path, bool created);

// Makes the directory at path and every missing one above it, top down, working in place
// (path is cut at each level's backslash and restored), each made new and held, and
// remembered for the removal at the end (which removes them bottom up while empty). An existing entry of that name ends
// the climb as a success (a file there makes the next level's creation fail); so do a drive
// designator ("C:") and the user's home directory, which count as existing without a call: the
// chain never creates the home directory or anything above it. The home directory is looked
// up only when the climb reaches for a missing level, since its lookup loads the shell; a
// failed lookup prints "Error, couldn't runtime expand spec '{HOME}'." and ends abnormally.
bool dir_chain_make(wchar_t *path);

// The number of removal passes made in this process, on any thread. The launcher itself never
// reads it.
extern volatile LONG run_dir_remove_attempts;
