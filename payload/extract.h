// Extraction: walks the archive records of the payload stream and writes each file below the
// run directory (parent run), or reads just the first record's name, the main library's (child
// run).
#pragma once
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

// Parent run, once, right after payload_open or payload_extract_begin: writes every record as
// root + "\" + name (root: the directory to fill, which this process made and holds as
// root_held), making the directories below root that the names need, and returns after the end
// marker and the frame's end, holding nothing. Every file and directory is made new, relative
// to the held directory it goes into, so no path is followed: anything already at a name fails
// that record. The directories it makes are held until it returns, so none can be renamed or
// replaced while files are written below it. root itself serves the messages.
// A damaged stream (also a frame that fails its checksum or does not end, or one followed by
// anything but its zero fill: the layout payload_finish checks), an archive without records,
// a name longer than 1023 units or a name entry_name_check refuses ends the run with
// "Error, couldn't decode attached data."; a directory or file below root that cannot be made
// new with "Error, failed to open '...' for writing."; a target path that does not fit in
// PATH_CAPACITY units is an abnormal end.
void payload_extract(const wchar_t *root, HANDLE root_held);
// Parent run, right after payload_open, when it is to extract: starts decoding ahead (which
// only a stream nothing has read yet can do) and reads the first record's name, checked and
// failing as payload_extract would, then writes payload_main_path into destination. The main
// program's path is so known before anything is written; payload_extract, called next, goes on
// from that record's data.
void payload_extract_begin(wchar_t *destination, size_t capacity_units, const wchar_t *root);
// Once payload_extract_begin, payload_extract or payload_main_path_read has read the first
// record: root + "\" + its name (the main program's path, wherever root now is) into
// destination. A path that does not fit capacity_units is an abnormal end.
void payload_main_path(wchar_t *destination, size_t capacity_units, const wchar_t *root);
// Right after payload_open, in place of payload_extract (a child run, or a parent run whose
// kept run directory holds every file already): reads the first record's name, checked as
// payload_extract checks it and failing as it does for an archive without records, and writes
// payload_main_path into destination, without touching the disk.
void payload_main_path_read(wchar_t *destination, size_t capacity_units, const wchar_t *root);
// Closes the file that extraction is writing, if any, and lets go of the directories it holds,
// so that the run directory can be removed: the clean-up after a failure and a shutdown call
// it before the removal. A shutdown calls it only once the main thread is outside the stop
// gate and can no longer enter it.
void payload_extract_abandon(void);
