// Run identity values: the texts of {PID}, {TIME}, {TIME_US} and {RANDOM}, made once and kept
// in environment variables so that every later expansion, in this process and in the child
// run that inherits the environment, yields the same text.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

enum {
  RANDOM_TEXT_CAPACITY = 12,  // 11 base64url characters and the NUL
  RANDOM_BYTE_COUNT = 8,
  TIME_TEXT_CAPACITY = 32,  // a signed 64-bit count in decimal needs at most 20 + 1
};

// Each appends its text behind the text in out under the bounded-append rule; a text that
// does not fit is an abnormal end. {TIME}, {TIME_US} and {RANDOM} reuse the value stored in
// their environment variable when there is one, else make it and store it. {PID} takes
// TOLVAR_ONEFILE_PARENT verbatim when present (a non-digit in it is an abnormal end), else
// this process's id, which it does not store.
void identity_pid_append(wchar_t *out, size_t capacity_units);
void identity_time_append(wchar_t *out, size_t capacity_units);
void identity_time_us_append(wchar_t *out, size_t capacity_units);
void identity_random_append(wchar_t *out, size_t capacity_units);

// The {TIME} text of a FILETIME count (100 ns units since 1601, taken as signed): the count
// in decimal.
void time_text_format(int64_t filetime_count, wchar_t out[TIME_TEXT_CAPACITY]);
// The {TIME_US} text of a FILETIME count: the microsecond within its second, six digits.
void time_us_text_format(int64_t filetime_count, wchar_t out[TIME_TEXT_CAPACITY]);

// The eight bytes of random_text_make's {RANDOM} text: the low byte of each of eight
// xorshift32 states (shifts 13, 17, 5) starting from seed (never 0). The launcher itself takes
// its bytes from the system's cryptographic generator; these give texts of known content.
void random_bytes_make(uint32_t seed, uint8_t out[RANDOM_BYTE_COUNT]);
// Fills out with the 11 base64url characters (no padding) of bytes, and a NUL.
void random_text_encode(const uint8_t bytes[RANDOM_BYTE_COUNT], wchar_t out[RANDOM_TEXT_CAPACITY]);
// random_text_encode of random_bytes_make(seed).
void random_text_make(uint32_t seed, wchar_t out[RANDOM_TEXT_CAPACITY]);

// Child run only, before the run directory is computed: the inherited TOLVAR_ONEFILE_START,
// TOLVAR_ONEFILE_TIME_US and TOLVAR_ONEFILE_RANDOM, when present, must have exactly the form
// their parent writes (decimal digits; six digits; 11 base64url characters). Any other text
// did not come from the parent and could lead the run directory elsewhere: abnormal end.
void identity_inherited_check(void);
