// The kept run directory's check: the path from its base down, its security against a
// directory just made, its listing, and every file's size and content hash against the table
// the launcher carries. Files are read through handles that stay open, sharing only
// reading: what was checked cannot change before it is used.
#include "run_dir/cache.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
// After windows.h: they build on its types.
#include <aclapi.h>
#include <sddl.h>

#include <blake3.h>

#include "common/cache_table.h"
#include "common/launcher_symbols.h"
#include "common/payload_format.h"
#include "support/bounded.h"
#include "support/entry_new.h"
#include "support/handle.h"

enum { CACHE_PATH_CAPACITY = 32768 };

// The files held after a successful check, in table order; grows as needed. Main thread.
static HANDLE *cache_files;
static size_t cache_file_count;
static size_t cache_file_capacity;

// Files are hashed as read in pieces of this buffer: under Wine, reading a file costs a small
// part of what faulting in the pages of a mapping of it does.
enum { CACHE_READ_CAPACITY = 1 << 20 };
static unsigned char cache_read_buffer[CACHE_READ_CAPACITY];
static blake3_hasher cache_hash;

// Scratch path for the walk: "\\?\" form, so no length limit applies.
static wchar_t cache_path[CACHE_PATH_CAPACITY];

bool cache_enabled(void) { return cache_table_length > 0; }

// Lets go of the files held so far (a check that did not pass).
static void cache_release(void) {
  for (size_t i = 0; i < cache_file_count; i++) CloseHandle(cache_files[i]);
  cache_file_count = 0;
}

static bool cache_file_keep(HANDLE file) {
  if (cache_file_count == cache_file_capacity) {
    size_t capacity = cache_file_capacity == 0 ? 64 : 2 * cache_file_capacity;
    HANDLE *grown = (HANDLE *)realloc(cache_files, capacity * sizeof *grown);
    if (grown == NULL) return false;
    cache_files = grown;
    cache_file_capacity = capacity;
  }
  cache_files[cache_file_count++] = file;
  return true;
}

// Sets cache_path to "\\?\" + path (unless path has that form already); its length.
static size_t cache_path_set(const wchar_t *path) {
  cache_path[0] = L'\0';
  if (wcsncmp(path, L"\\\\?\\", 4) != 0) bounded_append(cache_path, CACHE_PATH_CAPACITY, L"\\\\?\\");
  bounded_append(cache_path, CACHE_PATH_CAPACITY, path);
  return wcslen(cache_path);
}

// Every folder from the base down to the directory at cache_path (length units, base_length of
// them the base's, after the prefix) must be a plain directory, not a link or junction, which
// could lead the check to one place and a later use to another.
static bool cache_ancestors_plain(size_t prefix_length, size_t base_length, size_t length) {
  for (size_t at = prefix_length + base_length; at <= length; at++) {
    if (at < length && cache_path[at] != L'\\') continue;
    wchar_t kept = cache_path[at];
    cache_path[at] = L'\0';
    DWORD attributes = GetFileAttributesW(cache_path);
    cache_path[at] = kept;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;
    }
  }
  return true;
}

// The owner and access list of an open object, as the system reports them, in SDDL (allocated
// by the system); NULL when they cannot be read.
static wchar_t *cache_security_text(HANDLE object) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (GetSecurityInfo(object,           /* handle */
                      SE_FILE_OBJECT,   /* ObjectType */
                      wanted,           /* SecurityInfo */
                      NULL, NULL, NULL, NULL,  /* owner, group, DACL, SACL: in descriptor */
                      &descriptor) != ERROR_SUCCESS) {
    return NULL;
  }
  wchar_t *text = NULL;
  BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor,       /* SecurityDescriptor */
                                                                       SDDL_REVISION_1,  /* RequestedStringSDRevision */
                                                                       wanted,           /* SecurityInformation */
                                                                       &text,            /* StringSecurityDescriptor */
                                                                       NULL);            /* StringSecurityDescriptorLen */
  LocalFree(descriptor);
  return converted ? text : NULL;
}

static bool cache_security_matches(HANDLE directory, HANDLE reference) {
  wchar_t *found = cache_security_text(directory);
  wchar_t *wanted = cache_security_text(reference);
  bool same = found != NULL && wanted != NULL && wcscmp(found, wanted) == 0;
  LocalFree(found);
  LocalFree(wanted);
  return same;
}

// Counts the files below the directory at cache_path (length units); false at the first entry
// that is neither a plain file nor a plain directory holding something (a link, a junction, an
// empty directory: nothing the packed files need).
static bool cache_files_count(size_t length, size_t *count) {
  bounded_append(cache_path, CACHE_PATH_CAPACITY, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(cache_path, FindExInfoBasic, &found, FindExSearchNameMatch, NULL, 0);
  cache_path[length] = L'\0';
  if (search == INVALID_HANDLE_VALUE) return false;
  bool plain = true;
  size_t entries = 0;
  do {
    const wchar_t *name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    entries++;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      plain = false;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      bounded_append(cache_path, CACHE_PATH_CAPACITY, L"\\");
      bounded_append(cache_path, CACHE_PATH_CAPACITY, name);
      plain = cache_files_count(wcslen(cache_path), count);
      cache_path[length] = L'\0';
    } else {
      (*count)++;
    }
  } while (plain && FindNextFileW(search, &found));
  FindClose(search);
  return plain && entries > 0;
}

// The current table entry's name, relative to the kept directory.
static wchar_t cache_name[PAYLOAD_FORMAT_NAME_CAPACITY];

// Opens the file called cache_name (length units) in the held directory for reading, sharing
// only reading, a link as itself; checks its size and content hash and keeps it held. False,
// holding nothing more, otherwise.
static bool cache_file_check(HANDLE directory, size_t length, uint64_t size, const unsigned char *hash) {
  // Relative to the held directory: no name above it is looked up again, and under Wine an
  // open by a whole path costs several times as much.
  DWORD error = ERROR_SUCCESS;
  handle_owned file(file_found_in(directory, cache_name, length, &error));
  if (!file.held()) return false;
  // Attributes and size only: under Wine the whole record (GetFileInformationByHandle) costs
  // more than reading a file of a megabyte, as it asks for the volume too.
  FILE_ATTRIBUTE_TAG_INFO tag;
  LARGE_INTEGER found_size;
  if (!GetFileInformationByHandleEx(file.value, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !GetFileSizeEx(file.value, &found_size) || (uint64_t)found_size.QuadPart != size) {
    return false;
  }
  // Read through this very handle, which shares no writing: the bytes hashed are the file's.
  blake3_hasher_init(&cache_hash);
  uint64_t left = size;
  while (left > 0) {
    DWORD piece = left < CACHE_READ_CAPACITY ? (DWORD)left : (DWORD)CACHE_READ_CAPACITY;
    DWORD got = 0;
    if (!ReadFile(file.value, cache_read_buffer, piece, &got, NULL) || got != piece) return false;
    blake3_hasher_update(&cache_hash, cache_read_buffer, got);
    left -= got;
  }
  unsigned char found_hash[CACHE_TABLE_HASH_WIDTH];
  blake3_hasher_finalize(&cache_hash, found_hash, CACHE_TABLE_HASH_WIDTH);
  if (memcmp(found_hash, hash, CACHE_TABLE_HASH_WIDTH) != 0 || !cache_file_keep(file.value)) return false;
  file.release();
  return true;
}

// Walks the table: every file in the held directory by its name, of its size and hash, held;
// *count set to the number of entries. False at the first that does not pass, or a table that
// does not end.
static bool cache_table_files_check(HANDLE directory, size_t *count) {
  const unsigned char *at = cache_table;
  const unsigned char *end = cache_table + cache_table_length;
  *count = 0;
  for (;;) {
    size_t name_units = 0;
    for (;; name_units++) {
      if (end - at < PAYLOAD_FORMAT_UNIT_WIDTH) return false;
      wchar_t unit = (wchar_t)payload_format_le_get(at, PAYLOAD_FORMAT_UNIT_WIDTH);
      at += PAYLOAD_FORMAT_UNIT_WIDTH;
      if (name_units == PAYLOAD_FORMAT_NAME_CAPACITY) return false;
      cache_name[name_units] = unit;
      if (unit == L'\0') break;
    }
    if (name_units == 0) return true;  // the table's end
    if (end - at < CACHE_TABLE_SIZE_WIDTH + CACHE_TABLE_HASH_WIDTH) return false;
    uint64_t size = payload_format_le_get(at, CACHE_TABLE_SIZE_WIDTH);
    const unsigned char *hash = at + CACHE_TABLE_SIZE_WIDTH;
    at += CACHE_TABLE_SIZE_WIDTH + CACHE_TABLE_HASH_WIDTH;
    if (!cache_file_check(directory, name_units, size, hash)) return false;
    (*count)++;
  }
}

bool cache_dir_verify(const wchar_t *path, size_t base_length, HANDLE reference, HANDLE *held) {
  size_t length = cache_path_set(path);
  size_t prefix_length = length - wcslen(path);
  if (!cache_ancestors_plain(prefix_length, base_length, length)) return false;
  // Held from here on, as the run directory is held: nobody can rename it away meanwhile.
  handle_owned directory(CreateFileW(cache_path,                                   /* lpFileName */
                                     FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, /* dwDesiredAccess */
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,           /* dwShareMode: no delete */
                                     NULL,                                         /* lpSecurityAttributes */
                                     OPEN_EXISTING,                                /* dwCreationDisposition */
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* dwFlagsAndAttributes */
                                     NULL));                                       /* hTemplateFile */
  if (!directory.held()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(directory.value, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !cache_security_matches(directory.value, reference)) {
    return false;
  }
  // Every file on disk is one of the table's, and every table file is on disk as recorded:
  // with as many files on disk as the table names (its names are distinct), the two are one.
  size_t on_disk = 0, in_table = 0;
  bool same = cache_files_count(length, &on_disk) && cache_table_files_check(directory.value, &in_table) &&
              on_disk == in_table;
  if (!same) {
    cache_release();
    return false;
  }
  *held = directory.release();
  return true;
}
