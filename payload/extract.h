// Extraction: walks the archive records of the payload stream, writes each file under the run
// directory in the parent run, and records the first record's target path as the main-library
// path (all the child run needs). Both paths live in support/run_state.
#pragma once

// The entry loop, called once right after payload_open. In the child run it returns as soon as
// main_library_path is filled, without touching the disk; in the parent run it creates the run
// directory before the first file (and sets run_dir_created), writes every record and returns
// after the end marker and the frame's end. A damaged stream (also a frame that fails its
// checksum or does not end), a name longer than 1023 units or a name entry_name_check refuses
// ends the run with "Error, couldn't decode attached data."; a run directory that already
// exists or cannot be made, or a directory below it that is not a plain one, with "Error,
// failed to open '...' for writing."; a target path that does not fit in PATH_CAPACITY units
// is an abnormal end.
void payload_extract(bool child);
// Closes the file that extraction is writing, if any, so that a failure part-way can remove
// it; the main thread's clean-up after a failure calls it before the removal.
void payload_extract_abandon(void);
