// The payload stream reader: turns a payload's zstd frame into exact byte counts. One stream
// at a time, main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "support/fail.h"

// Opens the payload of length bytes at bytes: the outer layout the packer writes ("QEW"
// header, one zstd frame, zero fill to a multiple of 8, 64-bit trailer holding its own offset;
// see common/payload_format.h). The frame is decoded straight from these bytes, never copied,
// so they must stay readable and unchanged until payload_close. Before anything is allocated
// it checks what the payload's two ends tell, reading only the frame's header and the trailer:
// the header ("Error, couldn't find attached data header." when missing, also for a payload
// shorter than three bytes), then the trailer's value and place (a payload too short for
// header and trailer has none), and that a regular zstd frame with a content checksum follows
// the header (not a skippable frame, not one without checksum); each of those fails as
// undecodable ("Error, couldn't decode attached data."). Then sets up decoding, which fails
// only for want of memory. Nothing is held after a failure.
failure payload_open(const unsigned char *bytes, uint64_t length);
// The operations below return false (or take 0 bytes) where the stream cannot go on: the
// payload is undecodable ("Error, couldn't decode attached data."), and the stream is not
// read again.
// Copies exactly count decoded bytes into destination, continuing the stream. The stream is
// the first frame's content only: nothing behind the frame is ever decoded. A count of 0 does
// nothing.
bool payload_read(void *destination, uint64_t count);
// Decodes the rest of the frame, discarding it, until the frame ends; the decoder then has
// compared the content checksum. Then checks what lies between the frame's end and the
// trailer: only zero fill, fewer bytes than the trailer's alignment (no second frame of any
// kind). False when the frame fails or does not end, or anything else follows it.
bool payload_finish(void);
// Parent run, right after payload_open: from here on a thread of its own decodes ahead into a
// few 1 MiB blocks while the caller writes what came before, so that decoding and writing
// overlap; payload_read, payload_take and payload_finish then hand out those blocks, with the
// same results and failures as without it, and the same bytes before a failure (the thread
// calls the decoder just as the caller's thread would). Memory stays at the blocks whatever
// the payload's size. Where the thread or its blocks cannot be had, the stream simply stays on the caller's
// thread. The thread never ends the process: a failure it meets is reported by the call that
// reaches it, on the caller's thread.
void payload_ahead_start(void);
// Points *data at the next decoded bytes, at most limit of them (1 or more when limit is
// above 0), and moves the stream past them; returns how many. The bytes stay valid until the
// next call of the reader. Spares a copy when the bytes go straight on (to a file). 0 when the
// stream has no more bytes (for a limit above 0), and for a limit of 0.
size_t payload_take(const void **data, uint64_t limit);
// For a progress display: the decoded bytes handed out since payload_open into *done, and the
// frame's content size as its header states it into *total (0 where it states none; an altered
// payload may state anything, so nothing but a display may rely on it).
void payload_progress(uint64_t *done, uint64_t *total);
// Releases the decoder and the stream window, and the blocks once their thread has ended (a
// thread still decoding ahead stops at its next block). Any time after a payload_open that
// succeeded, whatever the stream's outcome; payload_open may then open a stream again.
void payload_close(void);
