// The launcher's own executable path, plain (as the system reports it) or resolved (final
// path, extended-length prefix removed where possible, directory part in short form), each
// computed once per process; and the two in-place normalisation steps behind the resolved form.
#pragma once
#include <stddef.h>
#include <wchar.h>

#include "support/bounded.h"  // PATH_CAPACITY

// A path of PATH_CAPACITY units and the NUL.
enum { EXE_PATH_CAPACITY = PATH_CAPACITY + 1 };

// The cached path of the given form, read-only and valid until the process ends. The plain
// form is the executable's file name as GetModuleFileNameW reports it: the child run is
// started from it. A failed query, or a path that does not fit (which the system would
// hand back cut short, naming another file or none), is an abnormal end.
const wchar_t *exe_path_get(bool resolved);
// Replaces the file path in path by its final path (links followed) and removes a "\\?\"
// prefix before a drive letter or a UNC share. A file that cannot be opened (missing, or a
// directory) leaves the path unchanged. A final path that does not fit is an abnormal end.
void path_resolve(wchar_t *path, size_t capacity_units);
// Replaces the directory part of path (up to its last backslash) by its short form where the
// file system has one; the file name keeps its long form.
void path_dir_shorten(wchar_t *path, size_t capacity_units);
