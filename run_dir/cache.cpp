// The kept run directory's check: the directory itself, every directory below it, their owner
// and access list against entries just made with the run directory's security, the listing,
// and every file's size, security and BLAKE3 hash against the table the launcher carries.
// Everything is reached through handles relative to the held kept directory; the directories
// stay held, and so do the programs and libraries: what was checked is what is used.
#include "run_dir/cache.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
// After windows.h: it builds on its types.
#include <winternl.h>

#include <blake3.h>

#include "common/cache_table.h"
#include "run_dir/table.h"
#include "common/payload_format.h"
#include "support/entry_handle.h"
#include "support/handle.h"

enum {
  // Files are hashed as read in pieces of this buffer: under Wine, reading a file costs a small
  // part of what faulting in the pages of a mapping of it does.
  CACHE_READ_CAPACITY = 1 << 20,
  // One batch of a directory's listing.
  CACHE_LIST_CAPACITY = 64 * 1024,
  // An owner and an access list as the system reports them: a run directory's take a few
  // hundred bytes.
  CACHE_SECURITY_CAPACITY = 4096,
};

static unsigned char cache_read_buffer[CACHE_READ_CAPACITY];
static blake3_hasher cache_hash;
// One listing batch: FILE_ID_BOTH_DIR_INFO records, 8-aligned.
static union {
  FILE_ID_BOTH_DIR_INFO first;
  unsigned char bytes[CACHE_LIST_CAPACITY];
} cache_listing;

// An owner and access list as the system reports them for an open entry, in self-relative form.
struct cache_security {
  union {
    SECURITY_DESCRIPTOR_RELATIVE header;
    unsigned char bytes[CACHE_SECURITY_CAPACITY];
  } descriptor;
};
// What the kept tree's entries must have: the kept directory what the run's own copy beside it
// has, every directory below it what a directory made inside the copy gets, every file what a
// file made there gets.
static cache_security cache_wanted_top, cache_wanted_dir, cache_wanted_file;
static cache_security cache_found;

// Every directory of the kept tree goes into holds (the kept directory first; the walk works
// through them in this order), and every file that starts as a program or library does
// ("MZ"), in the order met.
static bool cache_hold(cache_holds *holds, HANDLE entry) {
  if (holds->count == holds->capacity) {
    size_t capacity = holds->capacity == 0 ? 64 : 2 * holds->capacity;
    HANDLE *grown = (HANDLE *)realloc(holds->items, capacity * sizeof *grown);
    if (grown == NULL) return false;
    holds->items = grown;
    holds->capacity = capacity;
  }
  holds->items[holds->count++] = entry;
  return true;
}

// Lets go of everything held so far (a check that did not pass).
static void cache_release(cache_holds *holds) {
  for (size_t i = 0; i < holds->count; i++) CloseHandle(holds->items[i]);
  holds->count = 0;
}

static bool cache_security_read(HANDLE object, cache_security *into) {
  DWORD needed = 0;
  return GetKernelObjectSecurity(object,                                                    /* Handle */
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,  /* RequestedInformation */
                                 &into->descriptor,                                        /* pSecurityDescriptor */
                                 sizeof into->descriptor,                                  /* nLength */
                                 &needed) != 0;                                            /* lpnLengthNeeded */
}

// The same owner, the same access list and the same protection from what the folder above
// passes on. Compared as the system reports them, part by part, so that the comparison holds
// wherever the system keeps security its own way.
static bool cache_security_same(const cache_security *found, const cache_security *wanted) {
  PSECURITY_DESCRIPTOR a = (PSECURITY_DESCRIPTOR)&found->descriptor;
  PSECURITY_DESCRIPTOR b = (PSECURITY_DESCRIPTOR)&wanted->descriptor;
  const SECURITY_DESCRIPTOR_CONTROL inheritance =
      SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_DEFAULTED;
  SECURITY_DESCRIPTOR_CONTROL control_a = 0, control_b = 0;
  DWORD revision = 0;
  PSID owner_a = NULL, owner_b = NULL;
  PACL acl_a = NULL, acl_b = NULL;
  BOOL defaulted = FALSE, present_a = FALSE, present_b = FALSE;
  if (!GetSecurityDescriptorControl(a, &control_a, &revision) ||
      !GetSecurityDescriptorControl(b, &control_b, &revision) ||
      (control_a & inheritance) != (control_b & inheritance) ||
      !GetSecurityDescriptorOwner(a, &owner_a, &defaulted) ||
      !GetSecurityDescriptorOwner(b, &owner_b, &defaulted) || owner_a == NULL || owner_b == NULL ||
      !EqualSid(owner_a, owner_b) || !GetSecurityDescriptorDacl(a, &present_a, &acl_a, &defaulted) ||
      !GetSecurityDescriptorDacl(b, &present_b, &acl_b, &defaulted) || !present_a || !present_b ||
      acl_a == NULL || acl_b == NULL) {
    return false;
  }
  return acl_a->AclSize == acl_b->AclSize && memcmp(acl_a, acl_b, acl_a->AclSize) == 0;
}

static bool cache_security_is(HANDLE object, const cache_security *wanted) {
  return cache_security_read(object, &cache_found) && cache_security_same(&cache_found, wanted);
}

// Reads what a directory and a file made inside the run's own copy (reference) get from it,
// each made under a name of its own and gone as soon as it is read: the copy is new and empty,
// and nothing else is made in it before extraction.
static bool cache_security_references_read(HANDLE reference) {
  static const wchar_t name[] = L"security-reference";
  const size_t length = sizeof name / sizeof name[0] - 1;
  if (!cache_security_read(reference, &cache_wanted_top)) return false;
  DWORD error = ERROR_SUCCESS;
  handle_owned dir(entry_fleeting_new_in(reference, name, length, true, &error));
  if (!dir.held() || !cache_security_read(dir.value, &cache_wanted_dir)) return false;
  dir.handle_close();
  handle_owned file(entry_fleeting_new_in(reference, name, length, false, &error));
  return file.held() && cache_security_read(file.value, &cache_wanted_file);
}

static bool cache_is_dot_name(const wchar_t *name, size_t units) {
  return name[0] == L'.' && (units == 1 || (units == 2 && name[1] == L'.'));
}

// Lists the held directory: every entry must be a plain file or a plain directory (no link,
// junction or mount point), and there must be at least one (an empty directory holds nothing the
// packed files need). Each directory is opened as itself, held, checked for its security and
// added behind the others for the walk to list; *files counts the files. False at the first
// entry that does not pass.
static bool cache_dir_list(cache_holds *holds, HANDLE directory, size_t *files) {
  size_t entries = 0;
  for (;;) {
    if (!GetFileInformationByHandleEx(directory,                /* hFile */
                                      FileIdBothDirectoryInfo,  /* FileInformationClass */
                                      &cache_listing,           /* lpFileInformation */
                                      sizeof cache_listing)) {  /* dwBufferSize */
      return GetLastError() == ERROR_NO_MORE_FILES && entries > 0;
    }
    const unsigned char *at = cache_listing.bytes;
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO *entry = (const FILE_ID_BOTH_DIR_INFO *)at;
      size_t units = entry->FileNameLength / sizeof(wchar_t);
      if (!cache_is_dot_name(entry->FileName, units)) {
        entries++;
        if (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
        if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          DWORD error = ERROR_SUCCESS;
          HANDLE below = dir_found_held_in(directory, entry->FileName, units, &error);
          if (below == INVALID_HANDLE_VALUE) return false;
          if (!cache_hold(holds, below)) {
            CloseHandle(below);
            return false;
          }
          if (!cache_security_is(below, &cache_wanted_dir)) return false;
        } else {
          (*files)++;
        }
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// Opens the file called name (length units, relative to the kept directory) in the held
// directory for reading, sharing only reading, a link as itself; checks its size, security and
// content hash. A program or library stays held in holds (nobody can change, rename or delete
// it while the process lives), and *held says so; any other file is let go.
static bool cache_file_check(cache_holds *holds, HANDLE directory, const wchar_t *name, size_t length,
                             uint64_t size, const unsigned char *hash, HANDLE *held) {
  // Relative to the held directory: the directories on the way are held, so no name above the
  // file can be swapped, and under Wine an open by a whole path costs several times as much.
  DWORD error = ERROR_SUCCESS;
  handle_owned file(file_found_in(directory, name, length, &error));
  if (!file.held()) return false;
  // Attributes only: under Wine every query is a call to the server, and the whole record
  // (GetFileInformationByHandle) costs more than reading a file of a megabyte, as it asks for
  // the volume too. The size is what reading finds.
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(file.value, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !cache_security_is(file.value, &cache_wanted_file)) {
    return false;
  }
  // Read through this very handle, which shares no writing: the bytes hashed are the file's.
  // One read more than the size asks for finds a longer file.
  blake3_hasher_init(&cache_hash);
  uint64_t left = size;
  bool image = false;
  for (;;) {
    DWORD piece = left < CACHE_READ_CAPACITY ? (DWORD)left + (left == 0) : (DWORD)CACHE_READ_CAPACITY;
    DWORD got = 0;
    if (!ReadFile(file.value, cache_read_buffer, piece, &got, NULL) || got > left) return false;
    if (left == size) image = got >= 2 && cache_read_buffer[0] == 'M' && cache_read_buffer[1] == 'Z';
    if (got == 0) break;
    blake3_hasher_update(&cache_hash, cache_read_buffer, got);
    left -= got;
  }
  if (left != 0) return false;
  unsigned char found_hash[CACHE_TABLE_HASH_WIDTH];
  blake3_hasher_finalize(&cache_hash, found_hash, CACHE_TABLE_HASH_WIDTH);
  if (memcmp(found_hash, hash, CACHE_TABLE_HASH_WIDTH) != 0) return false;
  // Only what the system could map as code is kept open: a handle a file would run out of the
  // handles a process may have (under Wine each is a file descriptor, 20,000 by default) in an
  // application of many data files. Those are safe without it: the directories they are in are
  // held, so no name can lead elsewhere, and their security, checked above, admits the same
  // writers as a fresh run directory's files.
  if (image) {
    if (!cache_hold(holds, file.value)) return false;
    *held = file.release();
  }
  return true;
}

// Walks the table: every file in the held directory by its name, of its size and hash;
// *count set to the number of entries, *main_file the first's held file. False at the first
// that does not pass, or a table that does not end.
static bool cache_table_files_check(cache_holds *holds, HANDLE directory, const unsigned char *table,
                                    uint64_t table_length, size_t *count, HANDLE *main_file) {
  // The current entry, its name relative to the kept directory.
  static table_entry entry;
  const unsigned char *at = table;
  const unsigned char *end = table + table_length;
  *count = 0;
  for (;;) {
    table_entry_result next = table_entry_next(&at, end, &entry);
    if (next == TABLE_ENTRY_END) return true;
    if (next == TABLE_ENTRY_DAMAGED) return false;
    HANDLE held = NULL;
    if (!cache_file_check(holds, directory, entry.name, entry.units, entry.size, entry.hash, &held)) return false;
    // The main program, first in the table, is the library or program the run starts.
    if (*count == 0) *main_file = held;
    (*count)++;
  }
}

HANDLE cache_main_file_hold(HANDLE directory, const unsigned char *table, uint64_t table_length,
                            cache_holds *holds) {
  static table_entry first;
  const unsigned char *at = table;
  if (table_entry_next(&at, table + table_length, &first) != TABLE_ENTRY_READ) return NULL;
  DWORD error = ERROR_SUCCESS;
  HANDLE file = file_found_in(directory, first.name, first.units, &error);
  if (file == INVALID_HANDLE_VALUE) return NULL;
  if (!cache_hold(holds, file)) {
    CloseHandle(file);
    return NULL;
  }
  return file;
}

// The check itself, holding what it has opened in holds; see cache_dir_verify.
static bool cache_dir_check(const wchar_t *path, HANDLE reference, const unsigned char *table,
                            uint64_t table_length, cache_holds *holds, HANDLE *held, HANDLE *main_file) {
  // The kept directory itself, opened as itself and held: nobody can rename it away meanwhile.
  // A link at its name is refused (a link above it, a relocated folder, leads both the check
  // and every later use to the same place, which the holds then keep there).
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  HANDLE directory = dir_found_held(path, &error);
  if (directory == INVALID_HANDLE_VALUE) return false;
  if (!cache_hold(holds, directory)) {
    CloseHandle(directory);
    return false;
  }
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(directory, FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !entry_is_itself(directory, path) || !cache_security_references_read(reference) ||
      !cache_security_is(directory, &cache_wanted_top)) {
    return false;
  }
  // Every directory, breadth first: each one listed adds those below it to the list.
  size_t on_disk = 0;
  for (size_t i = 0; i < holds->count; i++) {
    if (!cache_dir_list(holds, holds->items[i], &on_disk)) return false;
  }
  // Every file on disk is one of the table's, and every table file is on disk as recorded: with
  // as many files on disk as the table names (its names are distinct), the two are one.
  size_t in_table = 0;
  if (!cache_table_files_check(holds, directory, table, table_length, &in_table, main_file) ||
      on_disk != in_table) {
    return false;
  }
  *held = directory;
  return true;
}

bool cache_dir_verify(const wchar_t *path, HANDLE reference, const unsigned char *table,
                      uint64_t table_length, cache_holds *holds, HANDLE *held, HANDLE *main_file) {
  cache_release(holds);
  *main_file = NULL;
  if (cache_dir_check(path, reference, table, table_length, holds, held, main_file)) return true;
  cache_release(holds);
  *main_file = NULL;
  return false;
}
