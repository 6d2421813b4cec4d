// The wraps behind watch.h: each forwards to the real function and counts or steers as the
// switches say. The linker sends every reference of the test program to a wrapped name here
// (--wrap), those of the launcher core and of the static zstd library among them.
#include "tests/win/payload/watch.h"

#include <stdlib.h>
#include <wchar.h>
#include <zstd.h>

enum { SHARE_PATH_CAPACITY = 4096 };

bool watch_alloc_armed;
int watch_alloc_count;

std::atomic<unsigned long> watch_decoder_calls;
std::atomic<unsigned long> watch_decoder_empty_calls;
std::atomic<unsigned long long> watch_decoder_consumed;

bool watch_share_check;
watch_share_counts watch_share;
static wchar_t share_last_path[SHARE_PATH_CAPACITY];

bool watch_thread_refused;
int watch_thread_refusals;

void watch_decoder_reset() {
  watch_decoder_calls = 0;
  watch_decoder_empty_calls = 0;
  watch_decoder_consumed = 0;
}

void watch_share_reset() {
  watch_share = watch_share_counts{};
  share_last_path[0] = L'\0';
}

static void alloc_note() {
  if (watch_alloc_armed) watch_alloc_count++;
}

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
  watch_share.checked++;
  if (share_open_refused(path, GENERIC_WRITE)) watch_share.write_refused++;
  if (share_open_refused(path, DELETE)) watch_share.delete_refused++;
  HANDLE reader = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  if (reader != INVALID_HANDLE_VALUE) {
    watch_share.read_granted++;
    CloseHandle(reader);
  }
}

typedef BOOL(WINAPI *write_file_fn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef HANDLE(WINAPI *create_thread_fn)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                         LPVOID, DWORD, LPDWORD);

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
size_t __real_ZSTD_decompressStream(ZSTD_DCtx *decoder, ZSTD_outBuffer *output,
                                    ZSTD_inBuffer *input);
// Imported functions are called through their import pointers, so the pointer is what is
// wrapped: a pointer of our own that the program's calls go through instead.
extern write_file_fn __real___imp_WriteFile;
extern create_thread_fn __real___imp_CreateThread;

void *__wrap_malloc(size_t size) {
  alloc_note();
  return __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size) {
  alloc_note();
  return __real_calloc(count, size);
}

void *__wrap_realloc(void *block, size_t size) {
  alloc_note();
  return __real_realloc(block, size);
}

size_t __wrap_ZSTD_decompressStream(ZSTD_DCtx *decoder, ZSTD_outBuffer *output,
                                    ZSTD_inBuffer *input) {
  size_t produced_before = output->pos;
  size_t result = __real_ZSTD_decompressStream(decoder, output, input);
  watch_decoder_calls++;
  if (output->pos == produced_before) watch_decoder_empty_calls++;
  unsigned long long consumed = input->pos;
  unsigned long long most = watch_decoder_consumed.load();
  while (consumed > most && !watch_decoder_consumed.compare_exchange_weak(most, consumed)) {
  }
  return result;
}
}

static BOOL WINAPI write_file_watched(HANDLE file, LPCVOID data, DWORD count, LPDWORD written,
                                      LPOVERLAPPED overlapped) {
  if (watch_share_check && GetFileType(file) == FILE_TYPE_DISK) share_try(file);
  return __real___imp_WriteFile(file, data, count, written, overlapped);
}

static HANDLE WINAPI create_thread_watched(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                                           LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                           DWORD flags, LPDWORD thread_id) {
  if (watch_thread_refused) {
    watch_thread_refusals++;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  return __real___imp_CreateThread(attributes, stack_size, start, parameter, flags, thread_id);
}

extern "C" {
write_file_fn __wrap___imp_WriteFile = write_file_watched;
create_thread_fn __wrap___imp_CreateThread = create_thread_watched;
}
