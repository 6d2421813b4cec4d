// The payload stream reader: checks the payload's layout as the packer writes it, decodes its
// one zstd frame through one fixed 128 KiB window, or through a few larger blocks that a
// decoder thread fills ahead, and hands out exactly the byte counts that extraction asks for.
#include "payload/reader.h"

#include <stdlib.h>
#include <string.h>
// For ZSTD_WINDOWLOG_LIMIT_DEFAULT, the decoder's window limit unless told otherwise, and for
// ZSTD_getFrameHeader. (A native build may define it for every file.)
#ifndef ZSTD_STATIC_LINKING_ONLY
#define ZSTD_STATIC_LINKING_ONLY
#endif
#include <zstd.h>

#include "common/payload_format.h"
#include "support/sync.h"

enum {
  PAYLOAD_WINDOW_SIZE = 131072,
  // Decoding ahead: three blocks let the decoder fill one while the caller writes another,
  // with one to spare for the moments where either runs faster. 1 MiB writes cost the file
  // system the fewest calls per byte; more blocks or larger ones measured no faster.
  PAYLOAD_BLOCK_COUNT = 3,
  PAYLOAD_BLOCK_SIZE = 1 << 20,
};
// The decoder thread fills a block in window-sized calls; a whole number of them per block
// keeps its calls where the caller's thread would make them.
static_assert(PAYLOAD_BLOCK_SIZE % PAYLOAD_WINDOW_SIZE == 0, "a block holds whole windows");

// One block of decoded bytes that the decoder thread hands to the caller's thread. The
// thread writes it between a wait on payload_blocks_free and a release of
// payload_blocks_ready; the caller reads it between the opposite pair. The semaphores order
// the accesses, so nothing else is locked.
typedef struct {
  unsigned char *bytes;  // PAYLOAD_BLOCK_SIZE bytes, allocated by payload_ahead_start
  size_t fill;           // decoded bytes in it
  bool frame_done;       // the frame ended with this block (its checksum verified)
  bool failed;           // decoding failed, or the input ran out, behind the fill
} payload_block;

// Compressed input: everything between the header and the trailer (the frame and its fill).
// Set by payload_open; its pos is advanced only by the decoder, on the caller's thread in a
// refill or on the decoder thread in a block fill. Once the frame has ended, pos is the frame's
// end and what lies behind it up to size must be the fill.
static ZSTD_inBuffer payload_input;
// The stream window. During a refill the decoder writes into it with zstd's meaning of the
// record; between refills size is the fill level and pos the read position, which
// payload_read advances. Allocated by payload_open, released by payload_close.
static ZSTD_outBuffer payload_window;
// Set once the decoder has reported the frame decoded, checked and flushed (by
// payload_window_refill, or by payload_block_next for the thread's last block). From then on the
// decoder is never called again: whatever follows the frame is not decoded.
static bool payload_frame_done;
// Whether the last refill filled the window: the decoder may then hold further decoded bytes,
// even with no compressed input left, which only another refill collects. Kept across reader
// calls, so that a read that starts at a window's end collects them as the decoder thread does.
static bool payload_window_full;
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
static sync_handle payload_blocks_free;
static sync_handle payload_blocks_ready;
static sync_handle payload_ahead_thread;
static int payload_ahead_block = -1;
// Set by payload_close for a thread that may still be filling blocks (the caller stopped short
// of the frame's end): the thread looks at it after every wait for a free block and returns
// instead of filling one. payload_close sets it before the release of payload_blocks_free that
// wakes the thread, so the thread sees it at that wait at the latest.
static volatile bool payload_ahead_stopping;

// How far the stream has come, for a progress display only: the decoded bytes handed out
// since payload_open, and the frame's content size as its header states it (0 where it states
// none). Caller's thread.
static uint64_t payload_handed;
static uint64_t payload_content_size;

// Refuses, before anything is allocated, a payload that the packer cannot have written, as far
// as the payload's two ends tell: the trailer must hold its own offset, at a multiple of the
// alignment, and the frame behind the header must be a regular zstd frame that carries a content
// checksum (the packer always writes one; without it nothing would notice altered content).
// Only the frame's header and the trailer are read: a child run touches no more of the payload
// than the first record needs. What lies between the frame's end and the trailer is known only
// once the frame has been decoded (payload_tail_check).
static bool payload_ends_check(const unsigned char *bytes, uint64_t length) {
  // Too short to hold a trailer behind the header: the offset below would wrap around.
  if (length < PAYLOAD_FORMAT_HEADER_SIZE + PAYLOAD_FORMAT_TRAILER_SIZE) return false;
  uint64_t trailer_offset = length - PAYLOAD_FORMAT_TRAILER_SIZE;
  if (trailer_offset % PAYLOAD_FORMAT_TRAILER_ALIGNMENT != 0 ||
      payload_format_le_get(bytes + trailer_offset, PAYLOAD_FORMAT_TRAILER_SIZE) != trailer_offset) {
    return false;
  }
  ZSTD_frameHeader frame;
  // 0: the header is complete and valid; above 0: the bytes end inside it; else an error (no
  // zstd frame at all, or reserved bits set).
  size_t result = ZSTD_getFrameHeader(&frame, bytes + PAYLOAD_FORMAT_HEADER_SIZE,
                                      (size_t)(trailer_offset - PAYLOAD_FORMAT_HEADER_SIZE));
  if (result != 0) return false;
  payload_content_size = frame.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ? 0 : frame.frameContentSize;
  // A skippable frame decodes to nothing, and an archive frame after it would be a second one.
  return frame.frameType == ZSTD_frame && frame.checksumFlag;
}

failure payload_open(const unsigned char *bytes, uint64_t length) {
  // A payload shorter than its header has no header: reading three bytes would run past it.
  if (length < PAYLOAD_FORMAT_HEADER_SIZE ||
      memcmp(bytes, PAYLOAD_FORMAT_HEADER, PAYLOAD_FORMAT_HEADER_SIZE) != 0) {
    return failure_message("Error, couldn't find attached data header.");
  }
  payload_handed = 0;
  payload_content_size = 0;
  if (!payload_ends_check(bytes, length)) return failure_decode();
  void *window = malloc(PAYLOAD_WINDOW_SIZE);
  if (window == NULL) return failure_message("Error, couldn't allocate memory.");
  payload_decoder = ZSTD_createDCtx();
  if (payload_decoder == NULL) {
    free(window);
    return failure_message("Error, couldn't allocate memory.");
  }

  payload_window.dst = window;
  payload_window.size = 0;
  payload_window.pos = 0;
  payload_window_full = false;
  payload_frame_done = false;
  // The trailer is not input: a frame cut short runs out of input at the fill, never reads the
  // trailer as compressed data, and fails as one that ends the payload.
  payload_input.src = bytes + PAYLOAD_FORMAT_HEADER_SIZE;
  payload_input.size = (size_t)(length - PAYLOAD_FORMAT_TRAILER_SIZE - PAYLOAD_FORMAT_HEADER_SIZE);
  payload_input.pos = 0;
  return failure_none();
}

// One decoder call into the whole window; afterwards the window holds what it produced,
// possibly nothing, and payload_window_full says whether that filled it. False when the
// decoder fails.
static bool payload_window_refill(void) {
  payload_window.pos = 0;
  payload_window.size = PAYLOAD_WINDOW_SIZE;
  size_t result = ZSTD_decompressStream(payload_decoder, &payload_window, &payload_input);
  // Any other result is only zstd's hint for the next input size, of no use with the whole
  // input in memory. A call that fails reports none of the bytes it may have produced.
  if (ZSTD_isError(result)) return false;
  payload_window_full = payload_window.pos == PAYLOAD_WINDOW_SIZE;
  // 0: the frame is complete, its checksum verified, and all of it handed out. The decoder
  // stops there, at the frame's end, and is not called again.
  if (result == 0) payload_frame_done = true;
  payload_window.size = payload_window.pos;
  payload_window.pos = 0;
  return true;
}

// The caller's block has been used up: gives it back to the decoder thread and takes the
// next one into the window. False when the stream can give no more: the last block taken
// ended the frame or failed.
static bool payload_block_next(void) {
  if (payload_ahead_block >= 0) {
    const payload_block *used = &payload_blocks[payload_ahead_block];
    if (used->frame_done || used->failed) return false;
    sync_semaphore_release(payload_blocks_free);
  }
  payload_ahead_block = (payload_ahead_block + 1) % PAYLOAD_BLOCK_COUNT;
  sync_semaphore_wait(payload_blocks_ready);
  const payload_block *next = &payload_blocks[payload_ahead_block];
  payload_window.dst = next->bytes;
  payload_window.size = next->fill;
  payload_window.pos = 0;
  if (next->frame_done) payload_frame_done = true;
  return true;
}

// Brings more decoded bytes into the empty window, possibly none; false when the stream has
// nothing more to give: the frame has ended, or the input is used up and the decoder holds
// nothing more, or the decoder failed.
static bool payload_window_advance(void) {
  if (payload_ahead) return payload_block_next();
  // A second frame, or anything else behind the first, is never decoded.
  if (payload_frame_done) return false;
  if (payload_input.pos < payload_input.size || payload_window_full) {
    // A refill may produce nothing (the decoder held nothing more behind a full window, say);
    // the caller simply advances again.
    return payload_window_refill();
  }
  return false;
}

bool payload_read(void *destination, uint64_t count) {
  unsigned char *out = (unsigned char *)destination;
  while (count > 0) {
    size_t available = payload_window.size - payload_window.pos;
    if (available > 0) {
      size_t take = count < available ? (size_t)count : available;
      memcpy(out, (const unsigned char *)payload_window.dst + payload_window.pos, take);
      payload_window.pos += take;
      payload_handed += take;
      out += take;
      count -= take;
    } else if (!payload_window_advance()) {
      // The frame ended, or was cut, short of count.
      return false;
    }
  }
  return true;
}

void payload_progress(uint64_t *done, uint64_t *total) {
  *done = payload_handed;
  *total = payload_content_size;
}

size_t payload_take(const void **data, uint64_t limit) {
  if (limit == 0) return 0;
  while (payload_window.pos == payload_window.size) {
    if (!payload_window_advance()) return 0;
  }
  size_t available = payload_window.size - payload_window.pos;
  size_t take = limit < available ? (size_t)limit : available;
  *data = (const unsigned char *)payload_window.dst + payload_window.pos;
  payload_window.pos += take;
  payload_handed += take;
  return take;
}

// Once the frame has ended: what lies between its end and the trailer must be the packer's
// fill, fewer zero bytes than the alignment, and nothing else (no further frame of any kind).
// With the decoder thread, the caller's thread reads payload_input only after taking the block
// that ended the frame: the thread advanced pos before its last release of
// payload_blocks_ready, the caller's wait on that semaphore orders the read after it, and the
// thread touches the input no more.
static bool payload_tail_check(void) {
  const unsigned char *tail = (const unsigned char *)payload_input.src + payload_input.pos;
  size_t tail_size = payload_input.size - payload_input.pos;
  if (tail_size >= PAYLOAD_FORMAT_TRAILER_ALIGNMENT) return false;
  for (size_t i = 0; i < tail_size; i++) {
    if (tail[i] != 0) return false;
  }
  return true;
}

bool payload_finish(void) {
  // Decoded bytes behind the archive's end marker have no meaning; they are dropped.
  payload_window.pos = payload_window.size;
  while (!payload_frame_done) {
    // Input used up and the frame not ended: its last block or checksum is missing.
    if (!payload_window_advance()) return false;
    payload_window.pos = payload_window.size;
  }
  return payload_tail_check();
}

// Fills block with as much of the stream as it holds, on the decoder thread. Stops early at
// the frame's end, at a decoding failure and when the input runs out before the frame ends.
// Every decoder call gets the room of one stream window, as each refill on the caller's thread
// does: both then make the same calls on the same bytes, so they hand out the same bytes before
// a failure (a failing call reports none of its output). More room would also let the decoder
// take all of a larger frame that declares its size in one pass, handing out nothing of it
// when it fails.
static void payload_block_fill(payload_block *block) {
  size_t fill = 0;
  while (fill < PAYLOAD_BLOCK_SIZE) {
    size_t room = PAYLOAD_WINDOW_SIZE;
    if (PAYLOAD_BLOCK_SIZE - fill < room) room = PAYLOAD_BLOCK_SIZE - fill;
    ZSTD_outBuffer output = {block->bytes + fill, room, 0};
    size_t result = ZSTD_decompressStream(payload_decoder, &output, &payload_input);
    if (ZSTD_isError(result)) {
      block->failed = true;
      break;
    }
    fill += output.pos;
    // The frame's end; the decoder is not called again, whatever follows the frame.
    if (result == 0) {
      block->frame_done = true;
      break;
    }
    // Room left over and nothing more to read: the frame is cut short. (A full window may
    // leave decoded bytes in the decoder even without input; the next call collects them.)
    if (output.pos < room && payload_input.pos == payload_input.size) {
      block->failed = true;
      break;
    }
  }
  block->fill = fill;
}

static void payload_ahead_run(void) {
  for (int i = 0;; i = (i + 1) % PAYLOAD_BLOCK_COUNT) {
    payload_block *block = &payload_blocks[i];
    sync_semaphore_wait(payload_blocks_free);
    if (payload_ahead_stopping) return;
    block->fill = 0;
    block->frame_done = false;
    block->failed = false;
    payload_block_fill(block);
    bool last = block->frame_done || block->failed;
    sync_semaphore_release(payload_blocks_ready);
    if (last) return;
  }
}

// Frees the blocks: where payload_ahead_start cannot go on, and once the thread has ended.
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
  // A set-up that fails part-way keeps none of them.
  payload_blocks_free = sync_semaphore_make(PAYLOAD_BLOCK_COUNT, PAYLOAD_BLOCK_COUNT);
  payload_blocks_ready = sync_semaphore_make(0, PAYLOAD_BLOCK_COUNT);
  payload_ahead_thread = payload_blocks_free != NULL && payload_blocks_ready != NULL
                             ? sync_thread_start(payload_ahead_run)
                             : NULL;
  if (payload_ahead_thread == NULL) {
    sync_close(payload_blocks_free);
    sync_close(payload_blocks_ready);
    payload_blocks_free = payload_blocks_ready = NULL;
    payload_blocks_discard();
    return;
  }
  payload_ahead = true;
  // From now on the window points into the blocks.
  free(payload_window.dst);
  payload_window.dst = NULL;
}

void payload_close(void) {
  if (payload_ahead) {
    // After a block that ended the frame or failed the thread has returned, or is about to.
    // Short of that it fills blocks until none is free, then waits for one: the release wakes
    // it (or, where every block is free already, it does not wait) and it returns.
    payload_ahead_stopping = true;
    sync_semaphore_release(payload_blocks_free);
    sync_thread_join(payload_ahead_thread);
    sync_close(payload_ahead_thread);
    sync_close(payload_blocks_free);
    sync_close(payload_blocks_ready);
    payload_ahead_thread = payload_blocks_free = payload_blocks_ready = NULL;
    payload_blocks_discard();
    payload_ahead = false;
    payload_ahead_stopping = false;
    payload_ahead_block = -1;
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
