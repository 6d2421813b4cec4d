// Files and directories made new, and files found, through the system's native creation call:
// the Windows API offers directory creation and opening only as two calls (between which
// another process could put a directory of its own at the name), and no creation or opening
// relative to a directory handle.
#include "support/entry_handle.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
// After windows.h: it builds on its types.
#include <winternl.h>

#include "support/handle.h"

// Access to a held directory: enough to make entries inside it and to compare it. Traversal
// matters beyond that: the system applies share modes only to opens that ask for reading,
// writing or deleting, and traversal counts as reading. Held for attributes alone, the
// directory would deny nobody its deletion, whatever the share mode says. Reading is shared
// with everyone, so anyone else may still open the directory to list it or make files in it.
// Reading its security (READ_CONTROL) is no sharing matter either.
static const ACCESS_MASK dir_held_access =
    FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// One creation (FILE_CREATE: new only) or opening (FILE_OPEN): name relative to parent (NULL:
// name is a native absolute path).
static HANDLE entry_native_open(HANDLE parent, UNICODE_STRING *name, PSECURITY_DESCRIPTOR descriptor,
                                ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                                DWORD *error) {
  OBJECT_ATTRIBUTES object;
  // Names compare without regard to case, as everywhere in the Windows API.
  InitializeObjectAttributes(&object, name, OBJ_CASE_INSENSITIVE, parent, descriptor);
  IO_STATUS_BLOCK io;
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = NtCreateFile(&opened,                /* FileHandle */
                                 access,                 /* DesiredAccess */
                                 &object,                /* ObjectAttributes */
                                 &io,                    /* IoStatusBlock */
                                 NULL,                   /* AllocationSize */
                                 FILE_ATTRIBUTE_NORMAL,  /* FileAttributes */
                                 share,                  /* ShareAccess */
                                 disposition,            /* CreateDisposition */
                                 options | FILE_SYNCHRONOUS_IO_NONALERT, /* CreateOptions */
                                 NULL,                   /* EaBuffer */
                                 0);                     /* EaLength */
  if (!NT_SUCCESS(status)) {
    // The codes the Windows API would give: a name taken is ERROR_ALREADY_EXISTS.
    *error = RtlNtStatusToDosError(status);
    return INVALID_HANDLE_VALUE;
  }
  return opened;
}

// A component as the native calls take it; false for one too long to express.
static bool entry_name_wrap(UNICODE_STRING *wrapped, const wchar_t *name, size_t length) {
  if (length == 0 || length > 0x7FFF) return false;
  wrapped->Buffer = (PWSTR)name;
  wrapped->Length = (USHORT)(length * sizeof(wchar_t));
  wrapped->MaximumLength = wrapped->Length;
  return true;
}

// entry_native_open of name (length units) relative to parent.
static HANDLE entry_named_open(HANDLE parent, const wchar_t *name, size_t length,
                               PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK access, ULONG share,
                               ULONG disposition, ULONG options, DWORD *error) {
  UNICODE_STRING wrapped;
  if (!entry_name_wrap(&wrapped, name, length)) {
    *error = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  return entry_native_open(parent, &wrapped, descriptor, access, share, disposition, options, error);
}

// entry_native_open of path (absolute, plain or "\\?\" form).
static HANDLE entry_path_open(const wchar_t *path, PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK access,
                              ULONG share, ULONG disposition, ULONG options, DWORD *error) {
  UNICODE_STRING native_path;
  // The native form (\??\C:\...) of an absolute path, allocated by the system.
  if (!RtlDosPathNameToNtPathName_U(path, &native_path, NULL, NULL)) {
    *error = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE opened = entry_native_open(NULL, &native_path, descriptor, access, share, disposition, options, error);
  RtlFreeUnicodeString(&native_path);
  return opened;
}

HANDLE dir_new_held(const wchar_t *path, PSECURITY_DESCRIPTOR descriptor, DWORD *error) {
  return dir_new_held_with(path, descriptor, 0, error);
}

HANDLE dir_new_held_with(const wchar_t *path, PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK extra,
                         DWORD *error) {
  return entry_path_open(path, descriptor, dir_held_access | extra,
                         FILE_SHARE_READ | FILE_SHARE_WRITE,  // no delete sharing
                         FILE_CREATE, FILE_DIRECTORY_FILE, error);
}

HANDLE dir_new_held_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error) {
  return entry_named_open(parent, name, length, NULL, dir_held_access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE,  // no delete sharing
                          FILE_CREATE, FILE_DIRECTORY_FILE, error);
}

HANDLE file_new_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error) {
  return entry_named_open(parent, name, length, NULL,
                          FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ,
                          FILE_CREATE, FILE_NON_DIRECTORY_FILE, error);
}

HANDLE file_found_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error) {
  return entry_named_open(parent, name, length, NULL, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                          FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, error);
}

bool dir_held_rename(HANDLE held, const wchar_t *path, DWORD *error) {
  UNICODE_STRING native_path;
  if (!RtlDosPathNameToNtPathName_U(path, &native_path, NULL, NULL)) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // The rename names its target in full: both systems take that (Wine takes no name relative to
  // the held directory's own folder).
  size_t bytes = native_path.Length;
  size_t size = sizeof(FILE_RENAME_INFO) + bytes;
  FILE_RENAME_INFO *rename = (FILE_RENAME_INFO *)calloc(1, size);
  bool renamed = false;
  if (rename != NULL) {
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = NULL;
    rename->FileNameLength = (DWORD)bytes;
    memcpy(rename->FileName, native_path.Buffer, bytes);
    renamed = SetFileInformationByHandle(held, FileRenameInfo, rename, (DWORD)size) != 0;
    *error = renamed ? ERROR_SUCCESS : GetLastError();
    free(rename);
  } else {
    *error = ERROR_NOT_ENOUGH_MEMORY;
  }
  RtlFreeUnicodeString(&native_path);
  return renamed;
}

HANDLE entry_peek(const wchar_t *path, bool as_itself) {
  return CreateFileW(path,                  /* lpFileName */
                     FILE_READ_ATTRIBUTES,  /* dwDesiredAccess */
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* dwShareMode */
                     NULL,                  /* lpSecurityAttributes */
                     OPEN_EXISTING,         /* dwCreationDisposition */
                     FILE_FLAG_BACKUP_SEMANTICS | (as_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), /* dwFlagsAndAttributes */
                     NULL);                 /* hTemplateFile */
}

bool dir_held_is_at(HANDLE held, const wchar_t *path) {
  handle_owned found(entry_peek(path, true));
  return found.held() && entry_same(held, found.value);
}

// Access to a directory found and held: as a made one, and listing its entries.
static const ACCESS_MASK dir_found_access = dir_held_access | FILE_LIST_DIRECTORY;

HANDLE dir_found_held(const wchar_t *path, DWORD *error) {
  return entry_path_open(path, NULL, dir_found_access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE,  // no delete sharing
                         FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, error);
}

HANDLE dir_found_held_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error) {
  return entry_named_open(parent, name, length, NULL, dir_found_access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE,  // no delete sharing
                          FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, error);
}

HANDLE entry_fleeting_new_in(HANDLE parent, const wchar_t *name, size_t length, bool directory,
                             DWORD *error) {
  return entry_named_open(parent, name, length, NULL, DELETE | READ_CONTROL | SYNCHRONIZE, 0, FILE_CREATE,
                          FILE_DELETE_ON_CLOSE | (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE),
                          error);
}

bool entry_same(HANDLE a, HANDLE b) {
  // The 128-bit id, which every file system keeps unique (ReFS's ids do not fit the 64 bits of
  // the older record).
  FILE_ID_INFO first, second;
  if (GetFileInformationByHandleEx(a, FileIdInfo, &first, sizeof first) &&
      GetFileInformationByHandleEx(b, FileIdInfo, &second, sizeof second)) {
    return first.VolumeSerialNumber == second.VolumeSerialNumber &&
           memcmp(&first.FileId, &second.FileId, sizeof first.FileId) == 0;
  }
  // Systems before Windows 8 know only the older record.
  BY_HANDLE_FILE_INFORMATION old_first, old_second;
  return GetFileInformationByHandle(a, &old_first) && GetFileInformationByHandle(b, &old_second) &&
         old_first.dwVolumeSerialNumber == old_second.dwVolumeSerialNumber &&
         old_first.nFileIndexHigh == old_second.nFileIndexHigh &&
         old_first.nFileIndexLow == old_second.nFileIndexLow;
}

// The name the system reports for an open entry (its path below the volume, links resolved),
// in one of two buffers: the entry's and its folder's. Main thread.
enum { ENTRY_NAME_CAPACITY = 32768 };
union entry_reported_name {
  FILE_NAME_INFO info;
  unsigned char bytes[sizeof(FILE_NAME_INFO) + ENTRY_NAME_CAPACITY * sizeof(wchar_t)];
};
static entry_reported_name entry_reported, entry_folder_reported;

bool entry_is_itself(HANDLE entry, const wchar_t *path) {
  // path's folder: path up to its last backslash, opened as the system finds it (links
  // followed); a backslash at the end of a drive ("C:\") stays.
  const wchar_t *last = wcsrchr(path, L'\\');
  if (last == NULL || last[1] == L'\0') return false;
  size_t folder_length = (size_t)(last - path);
  if (folder_length > 0 && path[folder_length - 1] == L':') folder_length++;
  static wchar_t folder[ENTRY_NAME_CAPACITY];
  if (folder_length + 1 > ENTRY_NAME_CAPACITY) return false;
  wmemcpy(folder, path, folder_length);
  folder[folder_length] = L'\0';
  handle_owned found(entry_peek(folder, false));
  if (!found.held() ||
      !GetFileInformationByHandleEx(found.value, FileNameInfo, &entry_folder_reported, sizeof entry_folder_reported) ||
      !GetFileInformationByHandleEx(entry, FileNameInfo, &entry_reported, sizeof entry_reported)) {
    return false;
  }
  const wchar_t *leaf = last + 1;
  size_t leaf_units = wcslen(leaf);
  size_t folder_units = entry_folder_reported.info.FileNameLength / sizeof(wchar_t);
  // A volume's root is reported as "\", which already ends in the separator.
  if (folder_units == 1 && entry_folder_reported.info.FileName[0] == L'\\') folder_units = 0;
  size_t units = entry_reported.info.FileNameLength / sizeof(wchar_t);
  const wchar_t *name = entry_reported.info.FileName;
  // Names compare without regard to case, as the file system compares them.
  return units == folder_units + 1 + leaf_units &&
         CompareStringOrdinal(name, (int)folder_units, entry_folder_reported.info.FileName,
                              (int)folder_units, TRUE) == CSTR_EQUAL &&
         name[folder_units] == L'\\' &&
         CompareStringOrdinal(name + folder_units + 1, (int)leaf_units, leaf, (int)leaf_units, TRUE) ==
             CSTR_EQUAL;
}
