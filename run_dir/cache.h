// The kept run directory's check: a launcher packed with a file table (common/cache_table.h)
// keeps its run directory between runs, and uses what it finds there only when the directory
// is exactly what the table and the launcher's own access list say it must be.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

// What a check that passed holds until the process ends: every directory of the kept tree and
// every program or library file in it. Grows as needed; starts zeroed.
struct cache_holds {
  HANDLE *items;
  size_t count;
  size_t capacity;
};

// True when the directory at path (absolute) may be used as it is, by the file table of
// table_length bytes at table:
//  - it is a plain directory at its name, not a link, junction or mount point (links above it
//    are followed: a relocated folder is an ordinary set-up);
//  - its owner and access list are those of reference, a directory this process has just made
//    with the run directory's security beside it; every directory below it has those of a
//    directory made inside reference, every file those of a file made there (compared as the
//    system reports them, so the comparison holds wherever the system keeps security its own
//    way). Two entries are made inside reference for this and are gone when it returns;
//  - it holds exactly the table's files, each of the table's size and content hash, and no
//    other file, link or directory (a directory holding nothing is foreign).
// On success the directory and every directory below it stay held in holds (nobody can rename,
// replace or delete them) until the process ends, and so does every file that begins as a
// program or library does ("MZ", read-shared only: nobody can change, rename or delete it);
// *held is the directory's handle and *main_file the main program's (the table's first), both
// among holds. Otherwise nothing stays held: holds is emptied.
bool cache_dir_verify(const wchar_t *path, HANDLE reference, const unsigned char *table,
                      uint64_t table_length, cache_holds *holds, HANDLE *held, HANDLE *main_file);
// For a kept directory this run has just filled and put in place (directory, held): opens the
// main program's file in it (the first of the table of table_length bytes at table) for
// reading, sharing only reading, and holds it in holds until the process ends, as a check that
// passed does; returns it. NULL when it cannot be opened.
HANDLE cache_main_file_hold(HANDLE directory, const unsigned char *table, uint64_t table_length,
                            cache_holds *holds);
