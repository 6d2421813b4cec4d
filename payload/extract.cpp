// Extraction: walks the archive records of the payload stream and writes each record's data to
// root + "\" + name, creating the containing directories below the root lazily and holding
// those it made, so that each costs one creation call. Every file and directory is created
// new, relative to the held directory it goes into: nothing is ever written through an entry
// someone else put there, and no name between the root and a file is looked up again, so none
// can be swapped for a link while files are written. The root is the run directory, which the
// caller has made and holds; nothing here reaches above it.
#include "payload/extract.h"
#include "payload/extract_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "common/payload_format.h"
#include "payload/reader.h"
#include "payload/records.h"
#include "support/bounded.h"
#include "support/entry_handle.h"
#include "support/fail.h"
#include "support/stop.h"
#include "support/surface.h"

// The current record's name with its terminating unit; overwritten by every record. A buffer
// of payload_extract's, kept off the stack.
static wchar_t entry_name[PAYLOAD_FORMAT_NAME_CAPACITY];
// root + "\" + entry_name, rebuilt for every record: what an open failure quotes, so it
// outlives payload_extract's return with the failure that names it.
static wchar_t target_path[PATH_CAPACITY];
// The file being written, open from its creation until its last byte; otherwise invalid.
// Written by the main thread inside the stop gate; closed by payload_extract_abandon, which the
// main thread's clean-up or a shutdown thread (once the main thread is outside the gate for
// good) calls, so that the run directory can be removed.
static HANDLE entry_file = INVALID_HANDLE_VALUE;

// A directory below the root that extraction made: its path relative to the root (a heap copy,
// freed when the next extraction begins) and the handle that holds it until extraction ends
// (NULL once let go).
struct known_dir {
  wchar_t *path;
  HANDLE held;
};
// The directories made, in the order they were first met; the list grows as needed. Written
// by the main thread inside the stop gate; let go by payload_extract_abandon, which a shutdown
// calls only once the main thread can no longer enter the gate.
static known_dir *known_dirs;
static int32_t known_dir_count;
static int32_t known_dir_capacity;

// root + "\" + name into destination; a path that does not fit is an abnormal end.
static void entry_target_build(wchar_t *destination, size_t capacity_units, const wchar_t *root,
                               const wchar_t *name) {
  bounded_copy(destination, capacity_units, root);
  bounded_append(destination, capacity_units, L"\\");
  bounded_append(destination, capacity_units, name);
}

// Tells the surface how far unpacking has come.
static void extract_progress_show(void) {
  uint64_t done = 0, total = 0;
  payload_progress(&done, &total);
  surface_progress_set(done, total);
}

// Copies size bytes of the stream into the open file, written straight from the reader's
// buffers, as much as one of them holds per call (1 MiB while the stream decodes ahead). A
// shutdown that begins meanwhile abandons the file: the shutting-down thread waits for this
// record to end before it removes the run directory.
static failure entry_data_copy(HANDLE file, uint64_t size) {
  while (size > 0 && !stop_requested()) {
    const void *data = NULL;
    // At most one reader buffer, so it fits a DWORD.
    DWORD chunk = (DWORD)payload_take(&data, size);
    if (chunk == 0) return failure_decode();
    DWORD written = 0;
    // A short count without an error is not looked at: WriteFile on a disk file either
    // writes everything or fails.
    BOOL ok = WriteFile(file,          /* hFile */
                        data,          /* lpBuffer */
                        chunk,         /* nNumberOfBytesToWrite */
                        &written,      /* lpNumberOfBytesWritten */
                        NULL);         /* lpOverlapped */
    if (!ok) return failure_os_error("Error, couldn't unpack file to target path.", (int32_t)GetLastError());
    size -= chunk;
    extract_progress_show();
  }
  return failure_none();
}

static void entry_file_close(void) {
  HANDLE file = entry_file;
  entry_file = INVALID_HANDLE_VALUE;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Writes the current record's data to a file made new as entry_name below root (held).
static failure entry_file_write(HANDLE root, uint64_t size) {
  // A directory that cannot be made, or that someone else made: writing below it could land
  // anywhere, or where they can change what is written.
  failure why = failure_open(target_path);
  HANDLE dir = dir_parents_ensure(root, entry_name, &why);
  if (dir == NULL) return why;
  // A file this run writes can never exist already: anything at the name (a file, a hard or
  // symbolic link someone planted) was put there by another process, and writing through it
  // would change its target, wherever that is. Nobody else may write or delete the file while
  // it is being written; it takes the access list of the directory it is made in.
  const wchar_t *last_backslash = wcsrchr(entry_name, L'\\');
  const wchar_t *file_name = last_backslash != NULL ? last_backslash + 1 : entry_name;
  DWORD error = ERROR_SUCCESS;
  entry_file = file_new_in(dir, file_name, wcslen(file_name), &error);
  if (entry_file == INVALID_HANDLE_VALUE) return failure_open(target_path);
  failure copied = entry_data_copy(entry_file, size);
  entry_file_close();  // the file is complete (or a shutdown abandons it, or it failed)
  return copied;
}

// Lets go of every directory extraction holds; their paths stay known.
static void known_dirs_release(void) {
  for (int32_t i = 0; i < known_dir_count; i++) {
    HANDLE held = known_dirs[i].held;
    known_dirs[i].held = NULL;
    if (held != NULL) CloseHandle(held);
  }
}

void payload_extract_abandon(void) {
  entry_file_close();
  known_dirs_release();
}

// Reads the first record's name into name: the main program is known by its position. An
// archive without records names no main program: no payload the packer writes.
static failure main_name_read(wchar_t *name) {
  return record_name_next(name) == RECORD_NAME_READ ? failure_none() : failure_decode();
}

void dir_known_reset(void) {
  known_dirs_release();
  for (int32_t i = 0; i < known_dir_count; i++) free(known_dirs[i].path);
  free(known_dirs);
  known_dirs = NULL;
  known_dir_count = 0;
  known_dir_capacity = 0;
}

failure payload_extract_begin(wchar_t *main_name) {
  // The directories of an earlier extraction in this process are no concern of this one: it
  // writes below another root, or below this one anew. A launcher extracts once: its list is
  // still empty here, outside the gate, so a shutdown letting go of it meanwhile finds nothing.
  dir_known_reset();
  // Decoding runs ahead on a thread of its own while files are written.
  payload_ahead_start();
  return main_name_read(main_name);
}

failure payload_extract(const wchar_t *root, HANDLE root_held, const wchar_t *main_name) {
  bounded_copy(entry_name, PAYLOAD_FORMAT_NAME_CAPACITY, main_name);
  record_name_result next = RECORD_NAME_READ;
  do {
    entry_target_build(target_path, PATH_CAPACITY, root, entry_name);
    uint64_t size = 0;
    if (!record_size_read(&size)) return failure_decode();
    // Nothing more is created once a shutdown has begun.
    stop_gate_enter();
    failure written = entry_file_write(root_held, size);
    stop_gate_leave();
    if (failed(written)) return written;
    extract_progress_show();
    // A shutdown that began during the copy left the rest of the record's data in the stream:
    // reading on would take it for the next record.
    if (stop_requested()) stop_park();
    next = record_name_next(entry_name);
  } while (next == RECORD_NAME_READ);
  if (next == RECORD_NAME_DAMAGED) return failure_decode();
  // The end marker. The frame's checksum lies behind it, and only fill behind the frame: every
  // file is trusted only once the whole frame has decoded cleanly and nothing follows it.
  if (!payload_finish()) return failure_decode();
  // The files are written; the directories need holding no longer (the run directory itself
  // stays held). Inside the gate, so that a shutdown never lets go of them at the same time.
  stop_gate_enter();
  known_dirs_release();
  stop_gate_leave();
  return failure_none();
}

void payload_main_path(wchar_t *destination, size_t capacity_units, const wchar_t *root,
                       const wchar_t *main_name) {
  entry_target_build(destination, capacity_units, root, main_name);
}

failure payload_main_name_read(wchar_t *main_name) {
  // The stream stays on this thread and touches no more of the payload than the first
  // record's name.
  return main_name_read(main_name);
}

// Remembers the directory at relative (length units), made and held by this run. Without
// memory for the list the run cannot go on safely: a directory it made but forgot would be
// refused as someone else's.
// False when there is none.
static bool known_dir_add(const wchar_t *relative, size_t length, HANDLE held) {
  if (known_dir_count == known_dir_capacity) {
    int32_t capacity = known_dir_capacity == 0 ? 64 : 2 * known_dir_capacity;
    known_dir *grown = (known_dir *)realloc(known_dirs, (size_t)capacity * sizeof *grown);
    if (grown == NULL) return false;
    known_dirs = grown;
    known_dir_capacity = capacity;
  }
  wchar_t *copy = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
  if (copy == NULL) return false;
  wmemcpy(copy, relative, length);
  copy[length] = L'\0';
  known_dirs[known_dir_count].path = copy;
  known_dirs[known_dir_count].held = held;
  known_dir_count++;
  return true;
}

static known_dir *known_dir_find(const wchar_t *relative, size_t length) {
  for (int32_t i = 0; i < known_dir_count; i++) {
    // Without regard to case, as the file system compares names: "Lib" and "lib" are one
    // directory, made once.
    if (CompareStringOrdinal(known_dirs[i].path, -1, relative, (int)length, TRUE) == CSTR_EQUAL) {
      return &known_dirs[i];
    }
  }
  return NULL;
}

HANDLE dir_parents_ensure(HANDLE root, const wchar_t *relative_file, failure *why) {
  HANDLE parent = root;
  size_t start = 0;
  for (size_t i = 0; relative_file[i] != L'\0'; i++) {
    if (relative_file[i] != L'\\') continue;
    known_dir *known = known_dir_find(relative_file, i);
    HANDLE held = known != NULL ? known->held : NULL;
    if (known == NULL) {
      // Made new, relative to the level above. Anything already at the name was put there by
      // someone else: a link or junction would send the files below it out of the root, a
      // directory of theirs would hold the files where they can change them.
      DWORD error = ERROR_SUCCESS;
      held = dir_new_held_in(parent, relative_file + start, i - start, &error);
      if (held == INVALID_HANDLE_VALUE) return NULL;
      if (!known_dir_add(relative_file, i, held)) {
        CloseHandle(held);
        *why = failure_message("Error, couldn't allocate memory.");
        return NULL;
      }
    }
    // Let go of already (extraction has ended): nothing more can be made below it.
    if (held == NULL) return NULL;
    parent = held;
    start = i + 1;
  }
  return parent;
}

int32_t dir_known_count(void) { return known_dir_count; }

const wchar_t *dir_known_entry(int32_t index) {
  if (index < 0 || index >= known_dir_count) return NULL;
  return known_dirs[index].path;
}
