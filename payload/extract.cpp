// Extraction: walks the archive records of the payload stream, writes each record's data to
// run directory + "\" + name in the parent run, and creates the containing directories lazily,
// remembering those known to exist so that each costs one creation call. The run directory
// itself is always new and made here, closed to all but the run's own side.
#include "payload/extract.h"
#include "payload/extract_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "common/entry_name.h"
#include "common/payload_format.h"
#include "paths/template.h"
#include "payload/reader.h"
#include "payload/run_dir_security.h"
#include "support/bounded.h"
#include "support/fail.h"
#include "support/run_state.h"
#include "support/stop.h"

enum { KNOWN_DIR_CAPACITY = 1024 };

// The current record's name with its terminating unit; overwritten by every record.
static wchar_t entry_name[PAYLOAD_FORMAT_NAME_CAPACITY];
// run_dir + "\" + entry_name, rebuilt for every record; also what an open failure quotes.
static wchar_t target_path[PATH_CAPACITY];
// The file being written, open from its creation until its last byte; otherwise invalid. Read
// by payload_extract_abandon, so that a failure part-way can remove the file.
static HANDLE entry_file = INVALID_HANDLE_VALUE;

// Directories known to exist, in the order they were first met: heap copies, never freed.
// Seeded with the user's home directory by the first dir_ensure; main thread only.
static wchar_t *known_dirs[KNOWN_DIR_CAPACITY];
static int32_t known_dir_count;

static void known_dir_add(const wchar_t *directory);
static void known_dir_seed(void);

// Reads an unsigned little-endian integer of width bytes (at most 8) from the stream.
static uint64_t entry_integer_read(int width) {
  unsigned char bytes[8];
  payload_read(bytes, (uint64_t)width);
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

// Reads one name unit from the stream.
static wchar_t entry_unit_read(void) { return (wchar_t)entry_integer_read(PAYLOAD_FORMAT_UNIT_WIDTH); }

// Reads a record's data size.
static uint64_t entry_size_read(void) { return entry_integer_read(PAYLOAD_FORMAT_SIZE_WIDTH); }

// Fills entry_name with the rest of a name whose first unit is already in place. A name that
// leaves no room for its terminating unit is outside the format; reading on would write past
// the buffer, so it counts as a damaged stream.
static void entry_name_read_rest(void) {
  for (size_t i = 1;; i++) {
    wchar_t unit = entry_unit_read();
    if (unit != L'\0' && i == PAYLOAD_FORMAT_NAME_CAPACITY - 1) die_decode_failed();
    entry_name[i] = unit;
    if (unit == L'\0') return;
  }
}

// Copies size bytes of the stream into the open file, written straight from the reader's
// buffers, as much as one of them holds per call (1 MiB while the stream decodes ahead). A
// shutdown that begins meanwhile abandons the file: the shutting-down thread waits for this
// record to end before it removes the run directory.
static void entry_data_copy(HANDLE file, uint64_t size) {
  while (size > 0 && !stop_requested()) {
    const void *data = NULL;
    // At most one reader buffer, so it fits a DWORD.
    DWORD chunk = (DWORD)payload_take(&data, size);
    DWORD written = 0;
    // A short count without an error is not looked at: WriteFile on a disk file either
    // writes everything or fails.
    BOOL ok = WriteFile(file,          /* hFile */
                        data,          /* lpBuffer */
                        chunk,         /* nNumberOfBytesToWrite */
                        &written,      /* lpNumberOfBytesWritten */
                        NULL);         /* lpOverlapped */
    if (!ok) die_os_error("Error, couldn't unpack file to target path.", (int32_t)GetLastError());
    size -= chunk;
  }
}

// Creates the run directory, below missing ancestors made as for any directory. It must be
// new: an existing one may have been prepared by someone else (with links inside, or other
// permissions), so it is refused and left exactly as it is. Only once this process has made it
// is there anything for the run-directory removal to remove.
static void run_dir_create(void) {
  PSECURITY_DESCRIPTOR descriptor = run_dir_security_make();
  if (descriptor == NULL) die_open_failed(run_dir);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  BOOL made = CreateDirectoryW(run_dir, &attributes);
  // The temporary folder (or a folder above it) may be missing: made like any directory on
  // the way, and then the run directory once more.
  if (!made && GetLastError() == ERROR_PATH_NOT_FOUND) {
    dir_ensure_parents(run_dir);
    made = CreateDirectoryW(run_dir, &attributes);
  }
  if (!made) die_open_failed(run_dir);
  LocalFree(descriptor);
  run_dir_created = true;
  // Directories inside are made top down from here and never climb above it. The home
  // directory is seeded only when ancestors were missing: its lookup loads the shell.
  known_dir_add(run_dir);
}

// Writes the current record's data to target_path, replacing any file already there.
static void entry_file_write(uint64_t size) {
  if (!run_dir_created) run_dir_create();
  // A directory that cannot be made, or one in the run directory that is not a plain
  // directory: writing below it could land anywhere.
  if (!dir_ensure_parents(target_path)) die_open_failed(target_path);
  // Nobody else may write or delete the file while it is being written.
  entry_file = CreateFileW(target_path,       /* lpFileName */
                           GENERIC_WRITE,     /* dwDesiredAccess */
                           FILE_SHARE_READ,   /* dwShareMode */
                           NULL,              /* lpSecurityAttributes: the run directory's */
                           CREATE_ALWAYS,     /* dwCreationDisposition */
                           0,                 /* dwFlagsAndAttributes */
                           NULL);             /* hTemplateFile */
  if (entry_file == INVALID_HANDLE_VALUE) die_open_failed(target_path);
  entry_data_copy(entry_file, size);
  payload_extract_abandon();  // the file is complete (or a shutdown abandons it)
}

void payload_extract_abandon(void) {
  HANDLE file = entry_file;
  entry_file = INVALID_HANDLE_VALUE;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void payload_extract(bool child) {
  // The parent reads the whole stream: decoding runs ahead on a thread of its own while files
  // are written here. The child reads one name and stays on its own thread, touching no more
  // of the payload than the first record's start.
  if (!child) payload_ahead_start();
  for (;;) {
    entry_name[0] = entry_unit_read();
    if (entry_name[0] == L'\0') {
      // The end marker. The frame's checksum, when it has one, lies behind it: every file is
      // trusted only once the whole frame has decoded cleanly.
      payload_finish();
      return;
    }
    entry_name_read_rest();
    // A name that could leave the run directory, or that Windows would turn into another
    // file or a device, is no name the packer writes: the payload is damaged or forged.
    if (entry_name_check(entry_name, wcslen(entry_name)) != ENTRY_NAME_NO_PROBLEM) die_decode_failed();

    bounded_copy(target_path, PATH_CAPACITY, run_dir);
    bounded_append(target_path, PATH_CAPACITY, L"\\");
    bounded_append(target_path, PATH_CAPACITY, entry_name);

    // Only the first record finds the main-library path empty: the main library is known by
    // its position. The child needs nothing more and leaves the disk alone.
    if (main_library_path[0] == L'\0') {
      bounded_copy(main_library_path, PATH_CAPACITY, target_path);
      if (child) return;
    }
    uint64_t size = entry_size_read();
    // Nothing more is created once a shutdown has begun.
    if (!stop_gate_enter()) stop_park();
    entry_file_write(size);
    stop_gate_leave();
    // A shutdown that began during the copy left the rest of the record's data in the stream:
    // reading on would take it for the next record.
    if (stop_requested()) stop_park();
  }
}

// Remembers directory while the list has room; past that (or if the copy cannot be had) the
// directory simply goes unremembered and a later request asks the system again.
static void known_dir_add(const wchar_t *directory) {
  if (known_dir_count >= KNOWN_DIR_CAPACITY) return;
  wchar_t *copy = _wcsdup(directory);
  if (copy == NULL) return;
  known_dirs[known_dir_count++] = copy;
}

// The user's home directory counts as existing from the first request on, so that a chain of
// missing directories never climbs above it.
static void known_dir_seed(void) {
  static wchar_t home[PATH_CAPACITY];
  if (!template_expand(home, PATH_CAPACITY, L"{HOME}")) die_expand_failed(L"{HOME}");
  known_dir_add(home);
}

static bool known_dir_find(const wchar_t *directory) {
  for (int32_t i = 0; i < known_dir_count; i++) {
    // Exact and case-sensitive: two spellings of one directory are two entries, and the
    // second one's creation call answers "already exists".
    if (wcscmp(known_dirs[i], directory) == 0) return true;
  }
  return false;
}

// True when directory lies below the run directory (not the run directory itself).
static bool dir_inside_run_dir(const wchar_t *directory) {
  size_t length = wcslen(run_dir);
  return length > 0 && wcsncmp(directory, run_dir, length) == 0 && directory[length] == L'\\';
}

bool dir_ensure(const wchar_t *directory) {
  if (known_dir_count == 0) known_dir_seed();
  if (known_dir_find(directory)) return true;
  // A drive designator such as "C:" names no directory that could be created.
  if (directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0') return true;
  if (!CreateDirectoryW(directory, NULL)) {
    DWORD error = GetLastError();
    // Also the answer for a file of that name: the open of the file below it then fails and
    // reports the path.
    if (error != ERROR_ALREADY_EXISTS) return false;
    // Inside the run directory nothing should exist that this process did not make. Whatever
    // is there must at least be a plain directory: a link or junction would send the files
    // below it out of the run directory.
    if (dir_inside_run_dir(directory)) {
      DWORD attributes = GetFileAttributesW(directory);
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
      }
    }
  }
  known_dir_add(directory);
  return true;
}

// Ensures the directory that contains path, working in place: path is cut at its last
// backslash (one at position 0 never counts) and restored before returning. Missing levels are
// found from the bottom up, one failed creation each, and created from the top down as the
// recursion unwinds. Sharing one buffer keeps each level's frame small, so a name nested
// hundreds of levels deep cannot exhaust the stack.
static bool dir_parents_ensure_in_place(wchar_t *path) {
  wchar_t *cut = wcsrchr(path, L'\\');
  if (cut == NULL || cut == path) return true;
  *cut = L'\0';
  bool ok = dir_ensure(path);
  if (!ok) {
    dir_parents_ensure_in_place(path);
    ok = dir_ensure(path);
  }
  *cut = L'\\';
  return ok;
}

// Ensures the directories that contain path below the run directory, from the top down, in
// place like dir_parents_ensure_in_place. Each level exists before the next is made in it, so
// no level is ever created through something that is not a plain directory (made bottom up,
// the creation of a\b would go straight through a link planted as a).
static bool dir_parents_ensure_down(wchar_t *path) {
  for (wchar_t *p = path + wcslen(run_dir) + 1; *p != L'\0'; p++) {
    if (*p != L'\\') continue;
    *p = L'\0';
    bool ok = dir_ensure(path);
    *p = L'\\';
    if (!ok) return false;
  }
  return true;
}

bool dir_ensure_parents(const wchar_t *file_path) {
  wchar_t path[PATH_CAPACITY];
  bounded_copy(path, PATH_CAPACITY, file_path);
  if (dir_inside_run_dir(path)) return dir_parents_ensure_down(path);
  return dir_parents_ensure_in_place(path);
}

int32_t dir_known_count(void) { return known_dir_count; }

const wchar_t *dir_known_entry(int32_t index) {
  return index >= 0 && index < known_dir_count ? known_dirs[index] : NULL;
}
