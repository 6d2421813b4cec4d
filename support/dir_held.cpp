// Directories made and held in one step, through the system's native creation call: the
// Windows API offers directory creation and opening only as two calls, between which another
// process could put a directory of its own at the name.
#include "support/dir_held.h"

#include <windows.h>
// After windows.h: it builds on its types.
#include <winternl.h>

#include "support/handle.h"

HANDLE dir_held_create(const wchar_t *path, PSECURITY_DESCRIPTOR descriptor, DWORD *error) {
  UNICODE_STRING native_path;
  // The native form (\??\C:\...) of an absolute path, allocated by the system.
  if (!RtlDosPathNameToNtPathName_U(path, &native_path, NULL, NULL)) {
    *error = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  OBJECT_ATTRIBUTES object;
  // Names compare without regard to case, as everywhere in the Windows API.
  InitializeObjectAttributes(&object, &native_path, OBJ_CASE_INSENSITIVE, NULL, descriptor);
  IO_STATUS_BLOCK io;
  HANDLE held = INVALID_HANDLE_VALUE;
  NTSTATUS status = NtCreateFile(&held,                                        /* FileHandle */
                                 FILE_READ_ATTRIBUTES | SYNCHRONIZE,           /* DesiredAccess */
                                 &object,                                      /* ObjectAttributes */
                                 &io,                                          /* IoStatusBlock */
                                 NULL,                                         /* AllocationSize */
                                 FILE_ATTRIBUTE_NORMAL,                        /* FileAttributes */
                                 FILE_SHARE_READ | FILE_SHARE_WRITE,           /* ShareAccess: no delete */
                                 FILE_CREATE,                                  /* CreateDisposition: new only */
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, /* CreateOptions */
                                 NULL,                                         /* EaBuffer */
                                 0);                                           /* EaLength */
  RtlFreeUnicodeString(&native_path);
  if (!NT_SUCCESS(status)) {
    // The codes the Windows API would give: a name taken is ERROR_ALREADY_EXISTS.
    *error = RtlNtStatusToDosError(status);
    return INVALID_HANDLE_VALUE;
  }
  return held;
}

bool dir_held_is_at(HANDLE held, const wchar_t *path) {
  handle_owned found(CreateFileW(path,                    /* lpFileName */
                                 FILE_READ_ATTRIBUTES,    /* dwDesiredAccess */
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* dwShareMode */
                                 NULL,                    /* lpSecurityAttributes */
                                 OPEN_EXISTING,           /* dwCreationDisposition */
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* dwFlagsAndAttributes */
                                 NULL));                  /* hTemplateFile */
  if (!found.held()) return false;
  BY_HANDLE_FILE_INFORMATION expected, actual;
  if (!GetFileInformationByHandle(held, &expected) ||
      !GetFileInformationByHandle(found.value, &actual)) {
    return false;
  }
  return expected.dwVolumeSerialNumber == actual.dwVolumeSerialNumber &&
         expected.nFileIndexHigh == actual.nFileIndexHigh &&
         expected.nFileIndexLow == actual.nFileIndexLow;
}
