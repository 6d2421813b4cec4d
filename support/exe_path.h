// The launcher's own executable path, plain (as the system reports it) or resolved (final
// path, extended-length prefix removed where possible, directory part in short form), each
// computed once per process; and the two in-place normalisation steps behind the resolved form.
#pragma once
#include <stddef.h>
#include <wchar.h>

enum { EXE_PATH_CAPACITY = 4097 };

// The cached path of the given form, read-only and valid until the process ends.
const wchar_t *exe_path_get(bool resolved);
// Replaces the file path in path by its final path (links followed) and removes a "\\?\"
// prefix before a drive letter or a UNC share. A file that cannot be opened (missing, or a
// directory) leaves the path unchanged. A final path that does not fit is an abnormal end.
void path_resolve(wchar_t *path, size_t capacity_units);
// Removes, in place, a "\\?\" prefix that stands before a drive letter and colon, and turns
// "\\?\UNC\server\share" into "\\server\share"; every other text stays as it is.
void path_prefix_strip(wchar_t *path);
// Replaces the directory part of path (up to its last backslash) by its short form where the
// file system has one; the file name keeps its long form.
void path_dir_shorten(wchar_t *path, size_t capacity_units);
