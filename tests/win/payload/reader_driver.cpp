// The payload driver's read mode, for the reader tests: opens the payload, reads it in the
// steps its arguments name and prints what it got. The reader's failures end the process, so
// the tests watch it from outside.
//
//   payload_driver read PAYLOAD [--length N] [--trap-alloc] [--trace] [--stats] [--ahead] STEP...
//   --length N: hand the reader only the first N bytes of the file
//   --ahead: start the decoder thread right after payload_open (payload_ahead_start), as the
//            parent run does; without it the stream stays on the caller's thread
//   STEP: N (one payload_read of N bytes), NxK (K reads of N bytes each) or finish
//         (payload_finish)
//
// Output: with --trace one line per step, "read N: decoder calls C"; then
// "bytes TOTAL crc32 XXXXXXXX" over everything read; with --stats then
// "decoder calls C, empty E, consumed P" (decoder calls that produced nothing, and the most
// compressed input the decoder ever reported consumed). payload_close ends a good run, except
// one with --ahead and no finish step: the decoder thread may still wait for a block there, and
// only a frame that has ended lets payload_close wait for it.
//
// The driver is linked with --wrap for the heap functions and for the decoder call, so it
// sees what the reader does without any hook in the reader itself.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zstd.h>

#include "payload/reader.h"
#include "tests/win/common/crc32.h"
#include "tests/win/common/helper.h"
#include "tests/win/common/payload_driver.h"

enum {
  EXIT_ALLOCATION_TRAPPED = 5,
  EXIT_WROTE_PAST_REQUEST = 6,
  READ_BUFFER_SIZE = 1 << 20,
  CANARY_SIZE = 64,
  CANARY_BYTE = 0xA5,
};

// Armed by main around payload_open with --trap-alloc; read by the heap wrappers.
static bool alloc_trap;
// Written by the decoder wrapper, read by main for --trace and --stats.
static unsigned long decoder_calls;
static unsigned long decoder_empty_calls;
static unsigned long long decoder_consumed;

// Destination of every read, with room for a canary behind the largest request.
static unsigned char read_buffer[READ_BUFFER_SIZE + CANARY_SIZE];

static void alloc_trap_check(void) {
  if (!alloc_trap) return;
  fputs("allocation inside payload_open\n", stderr);
  _exit(EXIT_ALLOCATION_TRAPPED);
}

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
size_t __real_ZSTD_decompressStream(ZSTD_DCtx *decoder, ZSTD_outBuffer *output,
                                    ZSTD_inBuffer *input);

void *__wrap_malloc(size_t size) {
  alloc_trap_check();
  return __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size) {
  alloc_trap_check();
  return __real_calloc(count, size);
}

void *__wrap_realloc(void *block, size_t size) {
  alloc_trap_check();
  return __real_realloc(block, size);
}

size_t __wrap_ZSTD_decompressStream(ZSTD_DCtx *decoder, ZSTD_outBuffer *output,
                                    ZSTD_inBuffer *input) {
  size_t produced_before = output->pos;
  size_t result = __real_ZSTD_decompressStream(decoder, output, input);
  decoder_calls++;
  if (output->pos == produced_before) decoder_empty_calls++;
  if (input->pos > decoder_consumed) decoder_consumed = input->pos;
  return result;
}
}

[[noreturn]] static void usage_fail(const wchar_t *argument) {
  fprintf(stderr, "payload_driver read: bad argument '%ls'\n", argument);
  exit(PAYLOAD_DRIVER_EXIT_USAGE);
}

// Parses N or NxK; false for anything else. The finish step is told apart before.
static bool step_parse(const wchar_t *text, unsigned long long *size, unsigned long long *times) {
  wchar_t *end = NULL;
  *size = wcstoull(text, &end, 10);
  *times = 1;
  if (end == text) return false;
  if (*end == L'x') {
    const wchar_t *rest = end + 1;
    *times = wcstoull(rest, &end, 10);
    if (end == rest) return false;
  }
  return *end == L'\0' && *size <= READ_BUFFER_SIZE;
}

// One payload_read of size bytes; a canary behind the request catches a reader that writes
// more than it was asked for.
static unsigned long read_once(unsigned long crc, size_t size) {
  memset(read_buffer + size, CANARY_BYTE, CANARY_SIZE);
  if (!payload_read(read_buffer, size)) failure_end_on(failure_decode());
  for (size_t i = 0; i < CANARY_SIZE; i++) {
    if (read_buffer[size + i] != CANARY_BYTE) {
      fprintf(stderr, "payload_read wrote past a request of %llu bytes\n",
              (unsigned long long)size);
      exit(EXIT_WROTE_PAST_REQUEST);
    }
  }
  return crc32_update(crc, read_buffer, size);
}

int payload_driver_read(const unsigned char *bytes, uint64_t length, int argc, wchar_t **argv) {
  bool trap = false, trace = false, stats = false, ahead = false;
  int first_step = 0;
  for (; first_step < argc && wcsncmp(argv[first_step], L"--", 2) == 0; first_step++) {
    if (wcscmp(argv[first_step], L"--length") == 0 && first_step + 1 < argc) {
      const wchar_t *text = argv[++first_step];
      wchar_t *end = NULL;
      unsigned long long shorter = wcstoull(text, &end, 10);
      if (end == text || *end != L'\0' || shorter > length) usage_fail(text);
      length = shorter;
    } else if (wcscmp(argv[first_step], L"--trap-alloc") == 0) {
      trap = true;
    } else if (wcscmp(argv[first_step], L"--trace") == 0) {
      trace = true;
    } else if (wcscmp(argv[first_step], L"--stats") == 0) {
      stats = true;
    } else if (wcscmp(argv[first_step], L"--ahead") == 0) {
      ahead = true;
    } else {
      usage_fail(argv[first_step]);
    }
  }
  // Steps are checked before the payload is touched, so a typo cannot pass for a failure.
  for (int i = first_step; i < argc; i++) {
    unsigned long long size, times;
    if (wcscmp(argv[i], L"finish") != 0 && !step_parse(argv[i], &size, &times)) {
      usage_fail(argv[i]);
    }
  }

  alloc_trap = trap;
  failure opened = payload_open(bytes, length);
  alloc_trap = false;
  failure_end_on(opened);
  if (ahead) payload_ahead_start();

  unsigned long crc = 0;
  unsigned long long total = 0;
  bool finished = false;
  for (int i = first_step; i < argc; i++) {
    if (wcscmp(argv[i], L"finish") == 0) {
      if (!payload_finish()) failure_end_on(failure_decode());
      finished = true;
      continue;
    }
    unsigned long long size, times;
    step_parse(argv[i], &size, &times);
    for (unsigned long long n = 0; n < times; n++) crc = read_once(crc, (size_t)size);
    total += size * times;
    if (trace) printf("read %ls: decoder calls %lu\n", argv[i], decoder_calls);
  }
  printf("bytes %llu crc32 %08lx\n", total, crc);
  if (stats) {
    printf("decoder calls %lu, empty %lu, consumed %llu\n", decoder_calls, decoder_empty_calls,
           decoder_consumed);
  }
  if (!ahead || finished) payload_close();
  return 0;
}
