// The payload stream reader: decodes the zstd frame behind the payload header through one
// fixed 128 KiB window, or through a few larger blocks that a decoder thread fills ahead, and
// hands out exactly the byte counts that extraction asks for.
#include "payload/reader.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>
// For ZSTD_WINDOWLOG_LIMIT_DEFAULT, the decoder's window limit unless told otherwise.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/payload_format.h"
#include "support/fail.h"
#include "support/handle.h"

enum {
  PAYLOAD_WINDOW_SIZE = 131072,
  // Decoding ahead: three blocks let the decoder fill one while the caller writes another,
  // with one to spare for the moments where either runs faster. 1 MiB writes cost the file
  // system the fewest calls per byte; more blocks or larger ones measured no faster.
  PAYLOAD_BLOCK_COUNT = 3,
  PAYLOAD_BLOCK_SIZE = 1 << 20,
};

// One block of decoded bytes that the decoder thread hands to the caller's thread. The
// thread writes it between a wait on payload_blocks_free and a release of
// payload_blocks_ready; the caller reads it between the opposite pair. The semaphores order
// the accesses, so nothing else is locked.
typedef struct {
  unsigned char *bytes;  // PAYLOAD_BLOCK_SIZE bytes, allocated by payload_ahead_start
  size_t fill;           // decoded bytes in it
  bool frame_done;       // the frame ended with this block (checksum, if any, verified)
  bool failed;           // decoding failed, or the input ran out, behind the fill
} payload_block;

// Compressed input, everything behind the header up to the end of the payload (frame, fill
// and trailer). Set by payload_open; its pos is advanced only by the decoder in a refill.
static ZSTD_inBuffer payload_input;
// The stream window. During a refill the decoder writes into it with zstd's meaning of the
// record; between refills size is the fill level and pos the read position, which
// payload_read advances. Allocated by payload_open, released by payload_close.
static ZSTD_outBuffer payload_window;
// Set by payload_window_refill once the decoder reports the frame decoded, checked and flushed.
static bool payload_frame_done;
// The decoder, with zstd's default limits (window up to 2^27 bytes, no dictionary).
// Created by payload_open, used by payload_window_refill or, once payload_ahead_start has
// started it, by the decoder thread alone; released by payload_close.
static ZSTD_DCtx *payload_decoder;
// The packer writes no window above the format's limit, and the decoder's default limit is
// that one; a format with another limit would have to set it (ZSTD_d_windowLogMax).
static_assert(PAYLOAD_FORMAT_WINDOW_LOG_MAX == ZSTD_WINDOWLOG_LIMIT_DEFAULT,
              "the decoder's default window limit is the payload format's");

// Decoding ahead, set up by payload_ahead_start. The thread fills the blocks in turn and
// stops after a block that ends the frame or fails; the caller's thread takes them in the
// same turn. payload_ahead_block is the caller's block (index into payload_blocks), -1 before
// the first; the window then points into it.
static bool payload_ahead;
static payload_block payload_blocks[PAYLOAD_BLOCK_COUNT];
static HANDLE payload_blocks_free;
static HANDLE payload_blocks_ready;
static HANDLE payload_ahead_thread;
static int payload_ahead_block = -1;

void payload_open(const unsigned char *bytes, uint64_t length) {
  // A payload shorter than its header has no header: reading three bytes would run past it.
  if (length < PAYLOAD_FORMAT_HEADER_SIZE ||
      memcmp(bytes, PAYLOAD_FORMAT_HEADER, PAYLOAD_FORMAT_HEADER_SIZE) != 0) {
    die("Error, couldn't find attached data header.");
  }
  void *window = malloc(PAYLOAD_WINDOW_SIZE);
  if (window == NULL) die("Error, couldn't allocate memory.");
  payload_decoder = ZSTD_createDCtx();
  if (payload_decoder == NULL) die("Error, couldn't allocate memory.");

  payload_window.dst = window;
  payload_window.size = 0;
  payload_window.pos = 0;
  payload_input.src = bytes + PAYLOAD_FORMAT_HEADER_SIZE;
  payload_input.size = (size_t)(length - PAYLOAD_FORMAT_HEADER_SIZE);
  payload_input.pos = 0;
}

// One decoder call into the whole window; afterwards the window holds what it produced,
// possibly nothing. Returns whether the decoder filled the window: it may then hold further
// decoded bytes that only another call collects.
static bool payload_window_refill(void) {
  payload_window.pos = 0;
  payload_window.size = PAYLOAD_WINDOW_SIZE;
  size_t result = ZSTD_decompressStream(payload_decoder, &payload_window, &payload_input);
  bool full = payload_window.pos == PAYLOAD_WINDOW_SIZE;
  // Any other result is only zstd's hint for the next input size, of no use with the whole
  // input in memory.
  if (ZSTD_isError(result)) die_decode_failed();
  // 0: the frame is complete, its checksum (if any) verified, and all of it handed out.
  if (result == 0) payload_frame_done = true;
  payload_window.size = payload_window.pos;
  payload_window.pos = 0;
  return full;
}

// The caller's block has been used up: gives it back to the decoder thread and takes the
// next one into the window. False when the stream can give no more: the last block taken
// ended the frame or failed.
static bool payload_block_next(void) {
  if (payload_ahead_block >= 0) {
    const payload_block *used = &payload_blocks[payload_ahead_block];
    if (used->frame_done || used->failed) return false;
    ReleaseSemaphore(payload_blocks_free, 1, NULL);
  }
  payload_ahead_block = (payload_ahead_block + 1) % PAYLOAD_BLOCK_COUNT;
  WaitForSingleObject(payload_blocks_ready, INFINITE);
  const payload_block *next = &payload_blocks[payload_ahead_block];
  payload_window.dst = next->bytes;
  payload_window.size = next->fill;
  payload_window.pos = 0;
  if (next->frame_done) payload_frame_done = true;
  return true;
}

// Brings more decoded bytes into the empty window, possibly none; false when the stream has
// nothing more to give. window_full belongs to the calling reader operation: whether its last
// refill filled the window, which may then hold further bytes inside the decoder even when
// no compressed input is left.
static bool payload_window_advance(bool *window_full) {
  if (payload_ahead) return payload_block_next();
  if (payload_input.pos < payload_input.size || *window_full) {
    // A refill may produce nothing (a frame that ends without output, say) while input
    // remains; the caller simply advances again.
    *window_full = payload_window_refill();
    return true;
  }
  return false;
}

void payload_read(void *destination, uint64_t count) {
  unsigned char *out = (unsigned char *)destination;
  bool window_full = false;
  while (count > 0) {
    size_t available = payload_window.size - payload_window.pos;
    if (available > 0) {
      size_t take = count < available ? (size_t)count : available;
      memcpy(out, (const unsigned char *)payload_window.dst + payload_window.pos, take);
      payload_window.pos += take;
      out += take;
      count -= take;
    } else if (!payload_window_advance(&window_full)) {
      // Input used up and the decoder holds nothing more: the stream ends short of count.
      die_decode_failed();
    }
  }
}

size_t payload_take(const void **data, uint64_t limit) {
  if (limit == 0) return 0;
  bool window_full = false;
  while (payload_window.pos == payload_window.size) {
    if (!payload_window_advance(&window_full)) die_decode_failed();
  }
  size_t available = payload_window.size - payload_window.pos;
  size_t take = limit < available ? (size_t)limit : available;
  *data = (const unsigned char *)payload_window.dst + payload_window.pos;
  payload_window.pos += take;
  return take;
}

void payload_finish(void) {
  bool window_full = false;
  // Decoded bytes behind the archive's end marker have no meaning; they are dropped.
  payload_window.pos = payload_window.size;
  while (!payload_frame_done) {
    // Input used up and the frame not ended: its last block or checksum is missing.
    if (!payload_window_advance(&window_full)) die_decode_failed();
    payload_window.pos = payload_window.size;
  }
}

// Fills block with as much of the stream as it holds, on the decoder thread. Stops early at
// the frame's end, at a decoding failure and when the input runs out before the frame ends.
static void payload_block_fill(payload_block *block) {
  // The first call gets no more room than the stream window: given room for all of a frame
  // that declares its size, the decoder decodes it in one pass and hands out nothing when it
  // fails, where block by block the files before a damaged part are written as without the
  // thread.
  size_t room = payload_input.pos == 0 ? PAYLOAD_WINDOW_SIZE : PAYLOAD_BLOCK_SIZE;
  ZSTD_outBuffer output = {block->bytes, room, 0};
  for (;;) {
    size_t result = ZSTD_decompressStream(payload_decoder, &output, &payload_input);
    if (ZSTD_isError(result)) {
      block->failed = true;
      break;
    }
    if (result == 0) {
      block->frame_done = true;
      break;
    }
    if (output.pos == output.size) {
      if (output.size == PAYLOAD_BLOCK_SIZE) break;
      output.size = PAYLOAD_BLOCK_SIZE;
      continue;
    }
    // Output left over and nothing more to read: the frame is cut short.
    if (payload_input.pos == payload_input.size) {
      block->failed = true;
      break;
    }
  }
  block->fill = output.pos;
}

static DWORD WINAPI payload_ahead_run(void *unused) {
  (void)unused;
  for (int i = 0;; i = (i + 1) % PAYLOAD_BLOCK_COUNT) {
    payload_block *block = &payload_blocks[i];
    WaitForSingleObject(payload_blocks_free, INFINITE);
    block->fill = 0;
    block->frame_done = false;
    block->failed = false;
    payload_block_fill(block);
    bool last = block->frame_done || block->failed;
    ReleaseSemaphore(payload_blocks_ready, 1, NULL);
    if (last) return 0;
  }
}

// Frees the blocks payload_ahead_start allocated when it cannot go on.
static void payload_blocks_discard(void) {
  for (int i = 0; i < PAYLOAD_BLOCK_COUNT; i++) {
    free(payload_blocks[i].bytes);
    payload_blocks[i].bytes = NULL;
  }
}

void payload_ahead_start(void) {
  // Only a stream that nothing has read yet can move to the thread.
  if (payload_ahead || payload_input.pos != 0 || payload_window.size != 0) return;
  for (int i = 0; i < PAYLOAD_BLOCK_COUNT; i++) {
    payload_blocks[i].bytes = (unsigned char *)malloc(PAYLOAD_BLOCK_SIZE);
    if (payload_blocks[i].bytes == NULL) {
      payload_blocks_discard();
      return;
    }
  }
  // Held here until the thread runs: a set-up that fails part-way keeps none of them.
  handle_owned blocks_free(CreateSemaphoreW(NULL,                 /* lpSemaphoreAttributes */
                                            PAYLOAD_BLOCK_COUNT,  /* lInitialCount */
                                            PAYLOAD_BLOCK_COUNT,  /* lMaximumCount */
                                            NULL));               /* lpName */
  handle_owned blocks_ready(CreateSemaphoreW(NULL,                 /* lpSemaphoreAttributes */
                                             0,                    /* lInitialCount */
                                             PAYLOAD_BLOCK_COUNT,  /* lMaximumCount */
                                             NULL));               /* lpName */
  if (!blocks_free.held() || !blocks_ready.held()) {
    payload_blocks_discard();
    return;
  }
  payload_blocks_free = blocks_free.value;
  payload_blocks_ready = blocks_ready.value;
  payload_ahead_thread = CreateThread(NULL,               /* lpThreadAttributes */
                                      0,                  /* dwStackSize: the image's default */
                                      payload_ahead_run,  /* lpStartAddress */
                                      NULL,               /* lpParameter */
                                      0,                  /* dwCreationFlags */
                                      NULL);              /* lpThreadId */
  if (payload_ahead_thread == NULL) {
    payload_blocks_free = payload_blocks_ready = NULL;
    payload_blocks_discard();
    return;
  }
  blocks_free.release();
  blocks_ready.release();
  payload_ahead = true;
  // From now on the window points into the blocks.
  free(payload_window.dst);
  payload_window.dst = NULL;
}

void payload_close(void) {
  if (payload_ahead) {
    // The frame has ended (payload_finish), so the thread has ended or is about to.
    WaitForSingleObject(payload_ahead_thread, INFINITE);
    CloseHandle(payload_ahead_thread);
    CloseHandle(payload_blocks_free);
    CloseHandle(payload_blocks_ready);
    for (int i = 0; i < PAYLOAD_BLOCK_COUNT; i++) free(payload_blocks[i].bytes);
    payload_ahead = false;
    // The window pointed into a block; its own buffer went when the thread started.
    payload_window.dst = NULL;
  }
  ZSTD_freeDCtx(payload_decoder);
  payload_decoder = NULL;
  free(payload_window.dst);
  payload_window.dst = NULL;
  payload_window.size = 0;
  payload_window.pos = 0;
}
