// Extraction: walks the archive records of the payload stream and writes each file below the
// run directory (parent run), or reads just the first record's name, the main library's (child
// run).
#pragma once
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "support/fail.h"

// Parent run, right after payload_open, when it is to extract: starts a fresh list of the
// directories extraction has made (letting go of and freeing what an earlier extraction in this
// process left), starts decoding ahead (which only a stream nothing has read yet can do) and
// reads the first record's name, the main program's, into main_name
// (PAYLOAD_FORMAT_NAME_CAPACITY units), checked and failing as payload_extract would. The main
// program's path is so known before anything is written. A process may extract any number of
// payloads this way, one after the other, each after payload_close of the one before.
failure payload_extract_begin(wchar_t *main_name);
// Parent run, once, right after payload_extract_begin, which read main_name: writes every
// record, that one first, as root + "\" + name (root: the directory to fill, which this
// process made and holds as root_held), making the directories below root that the names
// need, and returns after the end marker and the frame's end. Every file and directory is made
// new, relative to the held directory it goes into, so no path is followed: anything already
// at a name fails that record. The directories it makes are held until it returns without a
// failure, so none can be renamed or replaced while files are written below it; after a
// failure payload_extract_abandon lets go of them. root itself serves the messages.
// Fails with "Error, couldn't decode attached data." for a damaged stream (also a frame that
// fails its checksum or does not end, or one followed by anything but its zero fill: the
// layout payload_finish checks), a name longer than 1023 units or a name entry_name_check
// refuses; with "Error, failed to open '...' for writing." for a directory or file below root
// that cannot be made new; with "Error, couldn't unpack file to target path." and the system's
// reason when a write fails. A target path that does not fit in PATH_CAPACITY units is an
// abnormal end.
failure payload_extract(const wchar_t *root, HANDLE root_held, const wchar_t *main_name);
// Right after payload_open, in place of extraction (a child run, or a parent run whose kept
// run directory holds every file already): reads the first record's name into main_name
// (PAYLOAD_FORMAT_NAME_CAPACITY units), checked as payload_extract checks it and failing as it
// does for an archive without records, without touching the disk.
failure payload_main_name_read(wchar_t *main_name);
// root + "\\" + main_name (the main program's path, wherever root now is) into destination. A
// path that does not fit capacity_units is an abnormal end.
void payload_main_path(wchar_t *destination, size_t capacity_units, const wchar_t *root,
                       const wchar_t *main_name);
// Closes the file that extraction is writing, if any, and lets go of the directories it holds,
// so that the run directory can be removed: the clean-up after a failure and a shutdown call
// it before the removal. A shutdown calls it only once the main thread is outside the stop
// gate and can no longer enter it.
void payload_extract_abandon(void);
