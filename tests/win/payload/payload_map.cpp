// A payload file mapped read-only, as a launcher's image holds its payload.
#include "tests/win/payload/payload_map.h"

#include "support/handle.h"

const unsigned char *payload_file_map(const wchar_t *path, uint64_t *length, DWORD *error) {
  handle_owned file(CreateFileW(path,                   /* lpFileName */
                                GENERIC_READ,           /* dwDesiredAccess */
                                FILE_SHARE_READ,        /* dwShareMode */
                                NULL,                   /* lpSecurityAttributes */
                                OPEN_EXISTING,          /* dwCreationDisposition */
                                FILE_ATTRIBUTE_NORMAL,  /* dwFlagsAndAttributes */
                                NULL));                 /* hTemplateFile */
  LARGE_INTEGER size;
  if (!file.held() || !GetFileSizeEx(file.value, &size)) {
    *error = GetLastError();
    return NULL;
  }
  *length = (uint64_t)size.QuadPart;
  if (size.QuadPart == 0) {
    void *nothing = VirtualAlloc(NULL, 1, MEM_RESERVE, PAGE_NOACCESS);
    if (nothing == NULL) *error = GetLastError();
    return (const unsigned char *)nothing;
  }
  handle_owned mapping(CreateFileMappingW(file.value,     /* hFile */
                                          NULL,           /* lpFileMappingAttributes */
                                          PAGE_READONLY,  /* flProtect */
                                          0,              /* dwMaximumSizeHigh: the file's size */
                                          0,              /* dwMaximumSizeLow */
                                          NULL));         /* lpName */
  if (!mapping.held()) {
    *error = GetLastError();
    return NULL;
  }
  // The view keeps what it needs of the mapping and the file, which close behind it.
  const void *view = MapViewOfFile(mapping.value,  /* hFileMappingObject */
                                   FILE_MAP_READ,  /* dwDesiredAccess */
                                   0,              /* dwFileOffsetHigh */
                                   0,              /* dwFileOffsetLow */
                                   0);             /* dwNumberOfBytesToMap: all of it */
  if (view == NULL) *error = GetLastError();
  return (const unsigned char *)view;
}

void payload_file_unmap(const unsigned char *bytes, uint64_t length) {
  if (bytes == NULL) return;
  if (length == 0) {
    VirtualFree((void *)bytes, 0, MEM_RELEASE);
  } else {
    UnmapViewOfFile(bytes);
  }
}
