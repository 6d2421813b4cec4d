// The launcher's own executable path, plain (as the system reports it) or resolved (final
// path, extended-length prefix removed where possible, directory part in short form), each
// computed once per process; and the two in-place normalisation steps behind the resolved form.
#pragma once
#include <stddef.h>
#include <wchar.h>

#include <windows.h>

#include "support/capacity.h"
#include "support/fail.h"

// A path of PATH_CAPACITY units and the NUL.
enum { EXE_PATH_CAPACITY = PATH_CAPACITY + 1 };

// Each returns its cached form, read-only and valid until the process ends; the first call
// fills it. A failed query, or a path that does not fit (which the system would hand back cut
// short, naming another file or none), is an abnormal end.
// The executable's file name as GetModuleFileNameW reports it: the child run is started from
// it, and it stands first on the child's command line.
const wchar_t *exe_path_plain(void);
// The same file as path_resolve and path_dir_shorten leave it: what role detection compares
// with the creator's executable, resolved the same way.
const wchar_t *exe_path_resolved(void);
// Parent run, first thing: opens the launcher's own file (exe_path_plain) for reading, sharing
// only reading, into *held, until exe_file_release. Until then nobody can write to the file,
// rename it or delete it, so the file the child run is started from is the one this run was
// started from. A file that cannot be held fails with "Error, couldn't launch child" and the
// system's reason, before anything is made (*held is INVALID_HANDLE_VALUE then).
failure exe_file_hold(HANDLE *held);
// Lets go of the file in *held (once the child run exists) and marks it let go; nothing
// happens when none is held.
void exe_file_release(HANDLE *held);
// Replaces the file path in path by its final path (links followed) and removes a "\\?\"
// prefix before a drive letter or a UNC share. A file that cannot be opened (missing, or a
// directory) leaves the path unchanged. A final path that does not fit is an abnormal end.
void path_resolve(wchar_t *path, size_t capacity_units);
// Replaces the directory part of path (up to its last backslash) by its short form where the
// file system has one; the file name keeps its long form.
void path_dir_shorten(wchar_t *path, size_t capacity_units);
