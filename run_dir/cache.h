// The kept run directory's check: a launcher packed with a file table (common/cache_table.h)
// keeps its run directory between runs, and uses what it finds there only when the directory
// is exactly what the table and the launcher's own access list say it must be.
#pragma once
#include <windows.h>

// Whether this launcher carries a file table, and so keeps its run directory.
bool cache_enabled(void);

// True when the directory at path (absolute) may be used as it is:
//  - it is a plain directory at its name, not a link, junction or mount point (links above it
//    are followed: a relocated folder is an ordinary set-up);
//  - its owner and access list are those of reference, a directory this process has just made
//    with the run directory's security beside it; every directory below it has those of a
//    directory made inside reference, every file those of a file made there (compared as the
//    system reports them, so the comparison holds wherever the system keeps security its own
//    way). Two entries are made inside reference for this and are gone when it returns;
//  - it holds exactly the table's files, each of the table's size and content hash, and no
//    other file, link or directory (a directory holding nothing is foreign).
// On success the directory and every directory below it stay held (nobody can rename, replace
// or delete them) until the process ends, and so does every file that begins as a program or
// library does ("MZ", read-shared only: nobody can change, rename or delete it); *held is the
// directory's handle, which stays the check's. Otherwise nothing stays held.
bool cache_dir_verify(const wchar_t *path, HANDLE reference, HANDLE *held);
// After a check that passed, or cache_main_file_hold: the main program's file (the table's
// first), held; NULL before.
HANDLE cache_main_file(void);
// For a kept directory this run has just filled and put in place (directory, held): opens the
// main program's file in it for reading, sharing only reading, and holds it until the process
// ends, as a check that passed does. Nothing when it cannot be opened.
void cache_main_file_hold(HANDLE directory);
