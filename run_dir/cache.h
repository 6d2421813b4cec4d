// The kept run directory's check: a launcher packed with a file table (common/cache_table.h)
// keeps its run directory between runs, and uses what it finds there only when the directory
// is exactly what the table and the launcher's own access list say it must be.
#pragma once
#include <stddef.h>
#include <windows.h>

// Whether this launcher carries a file table, and so keeps its run directory.
bool cache_enabled(void);

// True when the directory at path (absolute; its first base_length units name the folder its
// template starts from) may be used as it is:
//  - no folder from the base down to it, nor it, is a reparse point (a link or junction);
//  - its owner and access list are those of reference, a directory this process has just made
//    with the run directory's security in the same place (compared as the system reports
//    them, so the comparison holds wherever the system keeps security its own way);
//  - it holds exactly the table's files, each of the table's size and content hash, and no
//    other file, link or directory (a directory holding none of the table's files is foreign).
// On success every file stays held (read-shared only, neither written, renamed nor deleted by
// anyone) until the process ends, and *held is the directory's handle, the caller's to keep;
// otherwise nothing stays held.
bool cache_dir_verify(const wchar_t *path, size_t base_length, HANDLE reference, HANDLE *held);
