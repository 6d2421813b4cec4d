// The payload driver's extract mode, for the extraction tests: takes the run directory from
// its command line, opens the payload and runs the entry loop as the parent run, or as the
// child run with --child, or as the parent run that also tries, at the first write into each
// file, to open that file again as another program would (--share-check), or as the parent
// run whose decoder thread cannot be had, so that the stream stays on the caller's thread
// (--no-thread).
//
//   payload_driver extract PAYLOAD RUN_DIR [--child | --share-check | --no-thread]
//
// A parent run creates the run directory first, as the launcher does. Output (UTF-8): "main
// <main-library path>" and "known <size of the known-directory list>"; with --share-check
// also "share <files checked> <opens for writing refused> <opens for deleting refused> <opens
// for reading granted>".
// Failures end the driver as they would end the launcher, so the tests watch its exit code and
// both streams.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "payload/extract.h"
#include "payload/extract_internal.h"
#include "payload/reader.h"
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"
#include "common/payload_format.h"
#include "support/capacity.h"
#include "support/fail.h"
#include "tests/win/common/helper.h"
#include "tests/win/common/payload_driver.h"

enum { SHARE_PATH_CAPACITY = 4096 };

// Every WriteFile of the driver passes through here (linked with --wrap=__imp_WriteFile). With
// the check on, the first write into each file opens it once more, with every kind of sharing
// granted, for writing, for deleting and for reading, and counts what the system refused
// because of the extraction's own open (a sharing violation) and what it granted.
typedef BOOL(WINAPI *write_file_fn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern "C" write_file_fn __real___imp_WriteFile;
static bool share_check;
static wchar_t share_last_path[SHARE_PATH_CAPACITY];
static int share_checked, share_write_refused, share_delete_refused, share_read_granted;

// True when a second open of path with access was refused as a sharing violation.
static bool share_open_refused(const wchar_t *path, DWORD access) {
  const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE again = CreateFileW(path,           /* lpFileName */
                             access,         /* dwDesiredAccess */
                             share_all,      /* dwShareMode */
                             NULL,           /* lpSecurityAttributes */
                             OPEN_EXISTING,  /* dwCreationDisposition */
                             0,              /* dwFlagsAndAttributes */
                             NULL);          /* hTemplateFile */
  if (again == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(again);
  return false;
}

static void share_try(HANDLE file) {
  wchar_t path[SHARE_PATH_CAPACITY];
  DWORD length = GetFinalPathNameByHandleW(file, path, SHARE_PATH_CAPACITY, 0);
  if (length == 0 || length >= SHARE_PATH_CAPACITY || wcscmp(path, share_last_path) == 0) return;
  wcscpy(share_last_path, path);
  share_checked++;
  if (share_open_refused(path, GENERIC_WRITE)) share_write_refused++;
  if (share_open_refused(path, DELETE)) share_delete_refused++;
  HANDLE reader = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  if (reader != INVALID_HANDLE_VALUE) {
    share_read_granted++;
    CloseHandle(reader);
  }
}

static BOOL WINAPI write_file_watched(HANDLE file, LPCVOID data, DWORD count, LPDWORD written,
                                      LPOVERLAPPED overlapped) {
  if (share_check && GetFileType(file) == FILE_TYPE_DISK) share_try(file);
  return __real___imp_WriteFile(file, data, count, written, overlapped);
}

// Every CreateThread of the driver passes through here (linked with
// --wrap=__imp_CreateThread). With --no-thread it fails as the system may, and the reader keeps
// its stream on the caller's thread.
typedef HANDLE(WINAPI *create_thread_fn)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                         LPVOID, DWORD, LPDWORD);
extern "C" create_thread_fn __real___imp_CreateThread;
static bool thread_refused;

static HANDLE WINAPI create_thread_watched(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                                           LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                           DWORD flags, LPDWORD thread_id) {
  if (thread_refused) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  return __real___imp_CreateThread(attributes, stack_size, start, parameter, flags, thread_id);
}

extern "C" {
write_file_fn __wrap___imp_WriteFile = write_file_watched;
create_thread_fn __wrap___imp_CreateThread = create_thread_watched;
}

static void utf8_print(const wchar_t *text) {
  static char narrow[4 * 4096 + 1];
  int length = WideCharToMultiByte(CP_UTF8,         /* CodePage */
                                   0,               /* dwFlags */
                                   text,            /* lpWideCharStr */
                                   -1,              /* cchWideChar: NUL-terminated */
                                   narrow,          /* lpMultiByteStr */
                                   sizeof narrow,   /* cbMultiByte */
                                   NULL,            /* lpDefaultChar */
                                   NULL);           /* lpUsedDefaultChar */
  if (length == 0) narrow[0] = '\0';
  fputs(narrow, stdout);
}

int payload_driver_extract(const unsigned char *bytes, uint64_t length, int argc, wchar_t **argv) {
  bool child = argc == 2 && wcscmp(argv[1], L"--child") == 0;
  share_check = argc == 2 && wcscmp(argv[1], L"--share-check") == 0;
  thread_refused = argc == 2 && wcscmp(argv[1], L"--no-thread") == 0;
  if (argc != 1 && !child && !share_check && !thread_refused) {
    fputs("usage: payload_driver extract PAYLOAD RUN_DIR [--child | --share-check | --no-thread]\n",
          stderr);
    return PAYLOAD_DRIVER_EXIT_USAGE;
  }
  static run_dir dir;
  static wchar_t main_library_path[PATH_CAPACITY];
  static wchar_t main_name[PAYLOAD_FORMAT_NAME_CAPACITY];
  run_dir_init(&dir);
  run_dir_adopt(&dir, argv[0], false);
  failure_end_on(payload_open(bytes, length));
  if (child) {
    failure_end_on(payload_main_name_read(main_name));
  } else {
    // As the parent run does: the run directory first, then the files below it.
    failure_end_on(run_dir_create(&dir));
    failure_end_on(payload_extract_begin(main_name));
    failure_end_on(payload_extract(dir.path, dir.held, main_name));
    payload_close();
  }

  payload_main_path(main_library_path, PATH_CAPACITY, dir.path, main_name);
  fputs("main ", stdout);
  utf8_print(main_library_path);
  printf("\nknown %d\n", (int)dir_known_count());
  if (share_check) {
    printf("share %d %d %d %d\n", share_checked, share_write_refused, share_delete_refused,
           share_read_granted);
  }
  return 0;
}
