// The launcher's own executable path, plain (as the system reports it) or resolved (final
// path, extended-length prefix removed where possible, directory part in short form), each
// computed once per process; and the two in-place normalisation steps behind the resolved form.
#pragma once
#include <stddef.h>
#include <wchar.h>

#include "support/capacity.h"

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
// Replaces the file path in path by its final path (links followed) and removes a "\\?\"
// prefix before a drive letter or a UNC share. A file that cannot be opened (missing, or a
// directory) leaves the path unchanged. A final path that does not fit is an abnormal end.
void path_resolve(wchar_t *path, size_t capacity_units);
// Replaces the directory part of path (up to its last backslash) by its short form where the
// file system has one; the file name keeps its long form.
void path_dir_shorten(wchar_t *path, size_t capacity_units);
