// The payload stream reader: decodes the zstd frame behind the payload header through one
// fixed 128 KiB window and hands out exactly the byte counts that extraction asks for.
#include "payload/reader.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "support/fail.h"

enum { PAYLOAD_WINDOW_SIZE = 131072 };

static const unsigned char payload_header[3] = {'Q', 'E', 'W'};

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
// Created by payload_open, used by payload_window_refill, released by payload_close.
static ZSTD_DCtx *payload_decoder;

void payload_open(void) {
  // A payload shorter than its header has no header: reading three bytes would run past it.
  if (payload_length < sizeof payload_header ||
      memcmp(payload_bytes, payload_header, sizeof payload_header) != 0) {
    die("Error, couldn't find attached data header.");
  }
  void *window = malloc(PAYLOAD_WINDOW_SIZE);
  if (window == NULL) die("Error, couldn't allocate memory.");
  payload_decoder = ZSTD_createDCtx();
  if (payload_decoder == NULL) die("Error, couldn't allocate memory.");

  payload_window.dst = window;
  payload_window.size = 0;
  payload_window.pos = 0;
  payload_input.src = payload_bytes + sizeof payload_header;
  payload_input.size = (size_t)(payload_length - sizeof payload_header);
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
  if (ZSTD_isError(result)) die("Error, couldn't decode attached data.");
  // 0: the frame is complete, its checksum (if any) verified, and all of it handed out.
  if (result == 0) payload_frame_done = true;
  payload_window.size = payload_window.pos;
  payload_window.pos = 0;
  return full;
}

void payload_read(void *destination, uint64_t count) {
  unsigned char *out = (unsigned char *)destination;
  // Whether the last refill of this call filled the window; each call starts without one.
  bool window_full = false;
  while (count > 0) {
    size_t available = payload_window.size - payload_window.pos;
    if (available > 0) {
      size_t take = count < available ? (size_t)count : available;
      memcpy(out, (const unsigned char *)payload_window.dst + payload_window.pos, take);
      payload_window.pos += take;
      out += take;
      count -= take;
    } else if (payload_input.pos < payload_input.size || window_full) {
      // A refill may produce nothing (a frame that ends without output, say) while input
      // remains; the loop then simply refills again.
      window_full = payload_window_refill();
    } else {
      // Input used up and the decoder holds nothing more: the stream ends short of count.
      die("Error, couldn't decode attached data.");
    }
  }
}

void payload_finish(void) {
  // Whether the last refill filled the window, as in payload_read.
  bool window_full = false;
  while (!payload_frame_done) {
    // Decoded bytes behind the archive's end marker have no meaning; they are dropped.
    payload_window.pos = payload_window.size;
    if (payload_input.pos < payload_input.size || window_full) {
      window_full = payload_window_refill();
    } else {
      // Input used up and the frame not ended: its last block or checksum is missing.
      die("Error, couldn't decode attached data.");
    }
  }
}

void payload_close(void) {
  ZSTD_freeDCtx(payload_decoder);
  payload_decoder = NULL;
  free(payload_window.dst);
  payload_window.dst = NULL;
  payload_window.size = 0;
  payload_window.pos = 0;
}
