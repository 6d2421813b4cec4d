// The payload stream reader: turns the zstd frame linked into the image into exact byte counts.
// One stream per process, main thread only.
#pragma once
#include <stdint.h>

// Link-time definitions written by the packer: the payload's outer layout ("QEW" header,
// one zstd frame, zero fill to a multiple of 8, 64-bit trailer) and its length in bytes.
extern "C" const unsigned char payload_bytes[];
extern "C" const uint64_t payload_length;

// Checks the header (a payload shorter than three bytes has none) before anything is
// allocated, then sets up decoding; reports and exits on failure.
void payload_open(void);
// Copies exactly count decoded bytes into destination, continuing the stream; reports and
// exits when the stream cannot deliver them. A count of 0 does nothing.
void payload_read(void *destination, uint64_t count);
// Decodes the rest of the frame, discarding it, until the frame ends; the decoder then has
// compared the content checksum when the frame carries one. Reports and exits when the frame
// fails or does not end. The fill and trailer behind the frame are not read.
void payload_finish(void);
// Releases the decoder and the stream window.
void payload_close(void);
