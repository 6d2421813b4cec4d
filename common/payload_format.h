/* The payload format as packer and launcher both compile it: the header bytes, the trailer, the
 * archive's record layout, the longest entry name and the largest window the launcher decodes.
 * Plain C (the launcher includes no C++ library header); the packer's helpers are in
 * pack/format.h. */
#pragma once
#include <stdint.h>

/* A payload: the header, one zstd frame, zero fill up to a multiple of
 * PAYLOAD_FORMAT_TRAILER_ALIGNMENT, then the trailer: PAYLOAD_FORMAT_TRAILER_SIZE bytes holding
 * the trailer's own offset from the payload's first byte, little-endian. The frame is a regular
 * one (not skippable) with a content checksum, the fill the fewest zero bytes that reach the
 * alignment, and nothing else lies between header and trailer: the launcher refuses any other
 * layout, a second frame of any kind included.
 *
 * The frame's content is the archive: records, then the end marker (one NUL unit). A record is
 * its name (PAYLOAD_FORMAT_UNIT_WIDTH-byte little-endian UTF-16 units, a backslash between
 * components), a NUL unit, the data size (PAYLOAD_FORMAT_SIZE_WIDTH bytes, little-endian) and
 * the data. The main library's record comes first. */
enum {
  PAYLOAD_FORMAT_HEADER_SIZE = 3,
  PAYLOAD_FORMAT_TRAILER_SIZE = 8,
  PAYLOAD_FORMAT_TRAILER_ALIGNMENT = 8,
  PAYLOAD_FORMAT_UNIT_WIDTH = 2,
  PAYLOAD_FORMAT_SIZE_WIDTH = 8,
  /* The launcher reads a name into a buffer of PAYLOAD_FORMAT_NAME_CAPACITY units, its NUL
   * included: a longer name is a damaged payload, and the packer writes none. */
  PAYLOAD_FORMAT_NAME_CAPACITY = 1024,
  PAYLOAD_FORMAT_NAME_MAX_UNITS = PAYLOAD_FORMAT_NAME_CAPACITY - 1,
  /* The largest window the launcher decodes, as a power of 2 (zstd's default limit); the packer
   * writes no larger one. */
  PAYLOAD_FORMAT_WINDOW_LOG_MAX = 27,
};

/* "QEW" opens every payload; the zstd frame follows at once. */
static const unsigned char PAYLOAD_FORMAT_HEADER[PAYLOAD_FORMAT_HEADER_SIZE] = {'Q', 'E', 'W'};

/* The unsigned little-endian integer in the width bytes (at most 8) at bytes. */
static inline uint64_t payload_format_le_get(const unsigned char *bytes, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}
