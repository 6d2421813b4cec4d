// The text forms behind {TIME}, {TIME_US} and {RANDOM}, which tests check against known
// values; the launcher reaches them only through the identity_*_append operations.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

enum {
  RANDOM_TEXT_CAPACITY = 12,  // 11 base64url characters and the NUL
  RANDOM_BYTE_COUNT = 8,
  TIME_TEXT_CAPACITY = 32,  // a signed 64-bit count in decimal needs at most 20 + 1
};

// The {TIME} text of a FILETIME count (100 ns units since 1601, taken as signed): the count
// in decimal. A destination with less than TIME_TEXT_CAPACITY units is an abnormal end.
void time_text_format(wchar_t *destination, size_t capacity_units, int64_t filetime_count);
// The {TIME_US} text of a FILETIME count: the microsecond within its second, six digits.
void time_us_text_format(wchar_t *destination, size_t capacity_units, int64_t filetime_count);

// The byte_count bytes of a known {RANDOM} text: the low byte of each step of an xorshift32
// state (shifts 13, 17, 5) starting from seed (never 0). The launcher itself takes its bytes
// from the system's cryptographic generator; these give texts of known content.
void random_bytes_make(uint8_t *destination, size_t byte_count, uint32_t seed);
// Writes the 11 base64url characters (no padding) of the RANDOM_BYTE_COUNT bytes, and a NUL,
// into destination; less than RANDOM_TEXT_CAPACITY units is an abnormal end.
void random_text_encode(wchar_t *destination, size_t capacity_units, const uint8_t *bytes);
// random_text_encode of random_bytes_make(seed).
void random_text_make(wchar_t *destination, size_t capacity_units, uint32_t seed);
