// The run directory: where a run unpacks its files and the child run loads them from. This
// module works on the run's run_dir value from start to end: it computes the path from the
// template packed into the launcher (the same path in both roles), creates the directory (new,
// with the run's protected access list, below any missing ancestors) and removes it, if and
// only if this process created it. Nothing else writes its fields.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "run_dir/cache.h"
#include "support/capacity.h"
#include "support/fail.h"

// Which directory the run uses.
enum run_dir_state {
  // A directory of the run's own, made at the template's path; removed at the end.
  RUN_DIR_FRESH,
  // A launcher that keeps its run directory: the run's own copy beside the kept one (the kept
  // path, "." and the run's {RANDOM} text), which the run fills; removed at the end unless it
  // is put in place as the kept directory.
  RUN_DIR_OWN_COPY,
  // The kept directory itself, checked or just put in place, held with its main file; never
  // removed.
  RUN_DIR_KEPT,
};

enum {
  // Folders above the run directory that a run makes and removes again; a deeper chain's upper
  // folders stay, as folders the run did not make do.
  RUN_DIR_ANCESTORS_MADE_MAX = 64,
  // Folders above the run directory that a run holds.
  RUN_DIR_ANCESTORS_HELD_MAX = 256,
};

// A folder above the run directory that the run made: its path (a heap copy) and the handle
// that holds it until the removal.
struct run_dir_ancestor {
  wchar_t *path;
  HANDLE held;
};

// The run directory of one run. The entry point owns it; the console handler and the session
// watch reach it only through the removal, which takes the removal lock. Written by the main
// thread; path and kept are fixed once run_dir_compute has returned, which is before any
// shutdown thread exists.
struct run_dir {
  // The absolute path of the directory the run uses.
  wchar_t path[PATH_CAPACITY];
  // A launcher that keeps its run directory: the kept directory's path as the template gives
  // it; empty otherwise.
  wchar_t kept[PATH_CAPACITY];
  // The length of the kept path's base: the folder that the template's start names (its
  // leading variable's value, such as {TEMP}, or the folders of its leading literal text).
  // The folders below it, down to the kept directory, are made by launchers and must be plain
  // folders; the base and what is above it are the user's (a relocated temporary folder may
  // be a link). 0 when the kept path does not lie below its base: every folder is checked.
  size_t kept_base_length;
  // A folder below the base is not where its path says (a link or junction put there): the
  // kept directory is neither used nor replaced, and the run's own copy is its run directory.
  bool kept_refused;
  // The kept directory's file table from the payload section (common/cache_table.h); a length
  // of 0 for a launcher that unpacks afresh every run.
  const unsigned char *table;
  uint64_t table_length;
  // Whether the launcher keeps its run directory: it carries a file table. Decided by
  // run_dir_compute, for both roles and the whole run.
  bool keeps;
  run_dir_state state;
  // Set once this process has created the directory at path, cleared when the run takes up
  // the kept directory instead. A shutdown thread may read it while the main thread extracts;
  // it is set only after the directory exists, so a directory this process did not make is
  // never removed.
  volatile bool created;
  // The directory at path, held from its creation (or the kept one from its check) so that it
  // cannot be renamed away and another put at its path; taken (and closed) once, under the
  // removal's lock, by whichever thread removes the directory first. NULL before and after.
  HANDLE volatile held;
  // The folders above the run directory that this run made, in the order made, top down; each
  // held from its making and removed bottom up once the run directory is gone, while empty.
  run_dir_ancestor ancestors_made[RUN_DIR_ANCESTORS_MADE_MAX];
  int ancestors_made_count;
  // The folders above the run directory, every one from the volume's root down, held without
  // delete sharing from right before the run directory's creation (for a kept one, before its
  // own copy and the check) so that none can be renamed and another put in its place: held as
  // the path spells them and as the system resolves them. A kept run directory's stay held
  // until the process ends; otherwise the removal lets go of them.
  HANDLE ancestors_held[RUN_DIR_ANCESTORS_HELD_MAX];
  int ancestors_held_count;
  // A kept directory that passed its check: what the check holds, and the main program's file
  // (the table's first) among it; NULL before.
  cache_holds holds;
  HANDLE main_file;
  // How often the removal tries again while anything is left, and the pause before each try:
  // 20 and 100 ms from run_dir_init; tests that leave something behind on purpose set less.
  int remove_retries;
  DWORD remove_pause_ms;
  // The number of removal passes made, on any thread. The launcher itself never reads it.
  volatile LONG remove_attempts;
  // The removal: the lock that makes passes on two threads run one after the other, and the
  // root it found once.
  SRWLOCK removal_lock;
  bool removal_root_found;
  const wchar_t *removal_root;
  wchar_t removal_moved[PATH_CAPACITY];
};

// Sets dir up empty: nothing made, nothing held. Before anything else.
void run_dir_init(run_dir *dir);

// Both roles, once, before anything else needs the path: expands template_text (the packed
// run-directory template), with argv0 (the entry point's first argument, or NULL without one)
// behind {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR}, makes the result absolute and takes the
// table (length 0: the launcher keeps no run directory). The child run arrives at its parent's
// directory through the run values its parent left in the environment. Fails as template_expand
// does; a path that does not fit or cannot be made absolute is an abnormal end.
failure run_dir_compute(run_dir *dir, const wchar_t *template_text, const wchar_t *argv0,
                        const unsigned char *table, uint64_t table_length);

// Parent run, once, inside the stop gate: creates the run directory with the run's protected
// access list (run_dir/security.h), making missing ancestors on the way, and holds it from then
// until its removal begins, so that it cannot be renamed or replaced. It must be new: an
// existing one may have been prepared by someone else (with links inside, or other
// permissions), so it is refused and left exactly as it is. Refused, or failing, it fails with
// "Error, failed to open '<run directory>' for writing.". From its creation on, the removal
// below removes it. dir->state is RUN_DIR_FRESH.
failure run_dir_create(run_dir *dir);
// A launcher that keeps its run directory, parent run, in place of run_dir_create, inside the
// stop gate: makes a fresh sibling of the kept directory with the run directory's security
// (failing as run_dir_create does), then checks the kept directory against the table
// (run_dir/cache.h). When it passes the run uses it as it is, held with every file (its sibling
// goes): dir->state is RUN_DIR_KEPT. When it does not (it is set aside first, if anything
// stands there) dir->state is RUN_DIR_OWN_COPY: the caller extracts into the sibling
// (dir->path, dir->held), which the removal removes if the run stops, then calls
// run_dir_kept_commit.
failure run_dir_kept_open(run_dir *dir);
// Parent run, after extracting into the sibling, inside the stop gate: renames it into place
// in one step, through its handle. When another start has put a kept directory there first,
// that one serves if it passes the check (this run's copy goes), else it is set aside and
// this run's takes its place: dir->state is RUN_DIR_KEPT either way. Should neither serve, the
// run uses its copy as a run directory of its own, removed at the end, and dir->state stays
// RUN_DIR_OWN_COPY. dir->path names the directory the run uses afterwards.
void run_dir_kept_commit(run_dir *dir);
// Child run of a launcher that keeps its run directory, right after run_dir_compute: such a
// child is started only from its parent's own copy (the kept directory could be neither used
// nor replaced), named by the {RANDOM} text its parent published: that is the run directory it
// takes, and dir->state is RUN_DIR_OWN_COPY.
void run_dir_own_copy_select(run_dir *dir);

// Parent run, right before the child run is created: the path must still name the directory
// the run made or checked (a folder above it may have been renamed and another put in its
// place). Otherwise it fails with "Error, the run directory '<path>' was moved or replaced.",
// and nothing is to be started from the path.
failure run_dir_confirm(const run_dir *dir);

// Removes the run directory if this process created it, with the launcher's own recursive
// delete (run_dir/tree_remove.h), letting go of it first: a first pass, then up to
// remove_retries more, remove_pause_ms apart, while anything is left (a file may still be held
// open for a moment). Whatever is left after that stays, silently. Then the
// folders above it that this run made, bottom up, each only while empty: one that another run
// uses stays, with everything above it. Stops nothing itself: the caller ends a child run that
// may still use the directory first. Any thread; passes on two threads run one after the other.
void run_dir_remove(run_dir *dir);
// The same, with no further pass once deadline (a GetTickCount64 value) leaves no room for
// the pause before it: a shutdown that the system ends at a fixed time.
void run_dir_remove_by(run_dir *dir, ULONGLONG deadline);
