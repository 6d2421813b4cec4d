// CRC-32 as zlib and gzip compute it (the fixture scripts take theirs from gzip), for the test
// programs and for the plain helper programs alike: a header-only C-style function.
#pragma once
#include <stddef.h>

// Continues crc (0 to start) over length bytes.
static inline unsigned long crc32_update(unsigned long crc, const unsigned char *bytes, size_t length) {
  crc = ~crc & 0xFFFFFFFFul;
  for (size_t i = 0; i < length; i++) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
  }
  return ~crc & 0xFFFFFFFFul;
}
