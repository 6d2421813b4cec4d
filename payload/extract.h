// Extraction: walks the archive records of the payload stream, writes each file under the run
// directory in the parent run, and records the first record's target path as the main-library
// path (all the child run needs).
#pragma once
#include <stdint.h>
#include <wchar.h>

enum { MAIN_LIBRARY_PATH_CAPACITY = 4096 };

// The first record's target path: empty until extraction reads the first name, then fixed for
// the rest of the process. Written by payload_extract; read by the main-library hand-off.
extern wchar_t main_library_path[MAIN_LIBRARY_PATH_CAPACITY];

// Set by payload_extract once this process has created the run directory (parent run only);
// never cleared. Read by the run-directory removal, also on the console handler's thread: a
// directory this process did not make is never removed.
extern volatile bool extraction_started;

// The entry loop, called once right after payload_open. In the child run it returns as soon as
// main_library_path is filled, without touching the disk; in the parent run it creates the run
// directory before the first file, writes every record and returns after the end marker and
// the frame's end. A damaged stream (also a frame that fails its checksum or does not end), a
// name longer than 1023 units or a name entry_name_safe refuses ends the run with "Error,
// couldn't decode attached data."; a run directory that already exists or cannot be made, or
// a directory below it that is not a plain one, with "Error, failed to open '...' for
// writing."; a target path that does not fit in 4096 units is an abnormal end.
void payload_extract(bool child);
// Closes the file that extraction is writing, if any, so that a failure part-way can remove
// it; the main thread's clean-up after a failure calls it before the removal.
void payload_extract_abandon(void);
// True when directory is known to exist or has been created (remembered in a list of up to
// 1024 directories, seeded with the user's home directory). Below the run directory an
// existing entry counts only when it is a plain directory, not a file or a reparse point.
bool dir_ensure(const wchar_t *directory);
// Creates every missing directory that contains file_path; true on success. Missing levels are
// found bottom up and made top down; below the run directory they are made top down from the
// run directory, each through dir_ensure. A file_path that does not fit in 4096 units with its
// terminator is an abnormal end.
bool dir_ensure_parents(const wchar_t *file_path);

// For tests only: the number of directories in the known-directory list, and entry index in
// the order of insertion (NULL outside 0 .. count - 1). The launcher itself never asks.
int32_t dir_known_count(void);
const wchar_t *dir_known_entry(int32_t index);
