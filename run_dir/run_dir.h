// The run directory: where a run unpacks its files and the child run loads them from. This
// module owns it from start to end: it computes the path from the template packed into the
// launcher (the same path in both roles), creates the directory (new, with the run's protected
// access list, below any missing ancestors) and removes it, if and only if this process created
// it. Nothing else writes its path or its state.
#pragma once
#include <windows.h>

// Both roles, once, before anything else needs the path: expands the packed template, with
// argv0 (the entry point's first argument, or NULL without one) behind {PROGRAM},
// {PROGRAM_BASE} and {PROGRAM_DIR}, and makes the result absolute. The child run arrives at
// its parent's directory through the run values its parent left in the environment. A failed
// expansion prints "Error, couldn't runtime expand spec '<template>'." and ends abnormally; a
// path that does not fit or cannot be made absolute is an abnormal end.
void run_dir_compute(const wchar_t *argv0);
// The absolute run directory: fixed once run_dir_compute has returned, which is before any
// shutdown thread exists, so any thread may read it.
const wchar_t *run_dir_path(void);

// Parent run, once, inside the stop gate: creates the run directory with the run's protected
// access list (run_dir/security.h), making missing ancestors on the way, and holds it from then
// until its removal begins, so that it cannot be renamed or replaced. It must be new: an
// existing one may have been prepared by someone else (with links inside, or other
// permissions), so it is refused and left exactly as it is. Refused, or failing, it ends the
// run with "Error, failed to open '<run directory>' for writing." (exit code 2). From its
// creation on, the removal below removes it.
void run_dir_create(void);
// A launcher that keeps its run directory (packed with a file table, run_dir/cache.h). Parent
// run, in place of run_dir_create, inside the stop gate: makes a fresh sibling of the kept
// directory with the run directory's security, then checks the kept directory against the
// table (run_dir/cache.h). True when it passes: the run uses it as it is, held with every file
// (its sibling goes). False when it does not (it is set aside first, if anything stands
// there): the caller extracts into the sibling (run_dir_path, run_dir_handle), which the
// removal removes if the run stops, then calls run_dir_kept_commit.
bool run_dir_kept_open(void);
// Parent run, after extracting into the sibling, inside the stop gate: renames it into place
// in one step, through its handle. When another start has put a kept directory there first,
// that one serves if it passes the check (this run's copy goes), else it is set aside and
// this run's takes its place. A kept directory is never removed; should neither serve, the run
// uses its copy as a run directory of its own, removed at the end. run_dir_path names the
// directory the run uses afterwards.
void run_dir_kept_commit(void);
// Whether the run uses a kept run directory, which nothing removes.
bool run_dir_is_kept(void);
// Child run of a launcher that keeps its run directory, right after run_dir_compute: such a
// child is started only from its parent's own copy (the kept directory could be neither used
// nor replaced), so that is the run directory it takes.
void run_dir_own_copy_select(void);

// The run directory as held since run_dir_create, for making entries inside it without going
// through its path again; NULL before the creation and once the removal has begun. Main thread.
HANDLE run_dir_handle(void);
// Parent run, right before the child run is created: the path must still name the directory
// run_dir_create made (a folder above it may have been renamed and another put in its place).
// Otherwise the run ends with "Error, the run directory '<path>' was moved or replaced."
// (exit code 2), and nothing is started from the path.
void run_dir_confirm(void);

// Removes the run directory if this process created it, with the launcher's own recursive
// delete (run_dir/tree_remove.h), letting go of it first: a first pass, then up to 20 more
// 100 ms apart while anything is left (a file may still be held open for a moment). Whatever is
// left after that stays, silently. Then the folders above it that this run made, bottom up,
// each only while empty: one that another run uses stays, with everything above it. Stops
// nothing itself: the caller ends a child run that may still use the directory first. Any
// thread; passes on two threads run one after the other.
void run_dir_remove(void);
// The same, with no further pass once deadline (a GetTickCount64 value) leaves no room for
// the pause before it: a shutdown that the system ends at a fixed time.
void run_dir_remove_by(ULONGLONG deadline);
