// Extraction: walks the archive records of the payload stream and writes each file below the
// run directory (parent run), or reads just the first record's name, the main library's (child
// run).
#pragma once
#include <stddef.h>
#include <wchar.h>

// Parent run, once, right after payload_open: writes every record to root + "\" + name (root:
// the run directory, which exists and which this process made), making the directories below
// root that the names need, and returns after the end marker and the frame's end. The first
// record's target path, the main program's, goes into main_path (main_capacity_units; the
// empty text for an archive without records). A damaged
// stream (also a frame that fails its checksum or does not end), a name longer than 1023 units
// or a name entry_name_check refuses ends the run with "Error, couldn't decode attached data.";
// a directory below root that cannot be made or is not a plain one, or a file that cannot be
// opened, with "Error, failed to open '...' for writing."; a target path that does not fit in
// PATH_CAPACITY units is an abnormal end.
void payload_extract(const wchar_t *root, wchar_t *main_path, size_t main_capacity_units);
// Child run, once, right after payload_open: writes root + "\" + the first record's name (the
// main library's path) into destination without touching the disk, checking the name as
// payload_extract does; an archive without records gives the empty text. A path that does not
// fit capacity_units is an abnormal end.
void payload_main_path_read(wchar_t *destination, size_t capacity_units, const wchar_t *root);
// Closes the file that extraction is writing, if any, so that a failure part-way can remove
// it; the main thread's clean-up after a failure calls it before the removal.
void payload_extract_abandon(void);
