// The run identity values behind {PID}, {TIME}, {TIME_US} and {RANDOM}: where each comes
// from, its text, and how it is kept in the environment for later expansions and the child.
#include "paths/identity.h"
#include "paths/identity_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>
#include <windows.h>
// After windows.h: it builds on its types.
#include <bcrypt.h>

#include "support/bounded.h"
#include "support/env.h"
#include "support/fail.h"
#include "support/run_vars.h"

// base64url (RFC 4648, section 5), the characters of the {RANDOM} text.
static const char random_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Appends the stored value of variable name and returns true; false when it is absent (or
// empty, which env_get reports the same way).
static bool identity_stored_append(wchar_t *destination, size_t capacity_units,
                                   const char *name) {
  wchar_t *value = env_get(name);
  if (value == NULL) return false;
  bounded_append(destination, capacity_units, value);
  free(value);
  return true;
}

// Stores a freshly made value first, so that a child created later inherits it, then appends.
static void identity_store_append(wchar_t *destination, size_t capacity_units, const char *name,
                                  const wchar_t *value) {
  env_set(name, value);
  bounded_append(destination, capacity_units, value);
}

// The parent publishes its id; the text is checked, never converted, so a child appends
// exactly what its parent appended.
void identity_pid_append(wchar_t *destination, size_t capacity_units) {
  wchar_t *parent = env_get(RUN_VAR_PARENT);
  if (parent != NULL) {
    wctype_t digit = wctype("digit");
    for (const wchar_t *p = parent; *p != L'\0'; p++) {
      if (!iswctype(*p, digit)) die_abnormal();
    }
    bounded_append(destination, capacity_units, parent);
    free(parent);
    return;
  }
  wchar_t own[PID_TEXT_CAPACITY];
  identity_pid_format(own, PID_TEXT_CAPACITY);
  bounded_append(destination, capacity_units, own);
}

void identity_pid_format(wchar_t *destination, size_t capacity_units) {
  char narrow[PID_TEXT_CAPACITY];
  snprintf(narrow, sizeof narrow, "%lu", (unsigned long)GetCurrentProcessId());
  bounded_widen(destination, capacity_units, narrow);
}

static int64_t identity_filetime_now(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

void time_text_format(wchar_t *destination, size_t capacity_units, int64_t filetime_count) {
  char narrow[TIME_TEXT_CAPACITY];
  snprintf(narrow, sizeof narrow, "%lld", (long long)filetime_count);
  bounded_widen(destination, capacity_units, narrow);
}

void time_us_text_format(wchar_t *destination, size_t capacity_units, int64_t filetime_count) {
  // The count is in tenths of a microsecond: drop the tenths, keep the microsecond.
  long microsecond = (long)((filetime_count / 10) % 1000000);
  char narrow[TIME_TEXT_CAPACITY];
  snprintf(narrow, sizeof narrow, "%06ld", microsecond);
  bounded_widen(destination, capacity_units, narrow);
}

void identity_time_append(wchar_t *destination, size_t capacity_units) {
  if (identity_stored_append(destination, capacity_units, RUN_VAR_START)) return;
  wchar_t text[TIME_TEXT_CAPACITY];
  time_text_format(text, TIME_TEXT_CAPACITY, identity_filetime_now());
  identity_store_append(destination, capacity_units, RUN_VAR_START, text);
}

void identity_time_us_append(wchar_t *destination, size_t capacity_units) {
  if (identity_stored_append(destination, capacity_units, RUN_VAR_TIME_US)) return;
  wchar_t text[TIME_TEXT_CAPACITY];
  time_us_text_format(text, TIME_TEXT_CAPACITY, identity_filetime_now());
  identity_store_append(destination, capacity_units, RUN_VAR_TIME_US, text);
}

void random_bytes_make(uint8_t *destination, size_t byte_count, uint32_t seed) {
  uint32_t x = seed;
  for (size_t k = 0; k < byte_count; k++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    destination[k] = (uint8_t)x;
  }
}

void random_text_encode(wchar_t *out, size_t capacity_units, const uint8_t *bytes) {
  if (capacity_units < RANDOM_TEXT_CAPACITY) die_abnormal();
  const uint8_t *b = bytes;
  size_t n = 0;
  // Two whole groups of three bytes, four characters each.
  for (int group = 0; group < 6; group += 3) {
    out[n++] = (wchar_t)random_alphabet[b[group] >> 2];
    out[n++] = (wchar_t)random_alphabet[((b[group] & 3) << 4) | (b[group + 1] >> 4)];
    out[n++] = (wchar_t)random_alphabet[((b[group + 1] & 15) << 2) | (b[group + 2] >> 6)];
    out[n++] = (wchar_t)random_alphabet[b[group + 2] & 63];
  }
  // The last two bytes give three characters; no padding.
  out[n++] = (wchar_t)random_alphabet[b[6] >> 2];
  out[n++] = (wchar_t)random_alphabet[((b[6] & 3) << 4) | (b[7] >> 4)];
  out[n++] = (wchar_t)random_alphabet[(b[7] & 15) << 2];
  out[n] = L'\0';
}

void random_text_make(wchar_t *destination, size_t capacity_units, uint32_t seed) {
  uint8_t bytes[RANDOM_BYTE_COUNT];
  random_bytes_make(bytes, RANDOM_BYTE_COUNT, seed);
  random_text_encode(destination, capacity_units, bytes);
}

void identity_random_fresh_append(wchar_t *destination, size_t capacity_units) {
  // A name made with it must not be guessable: another process that knew it could create it
  // first and so stop the run, which refuses an existing directory.
  uint8_t bytes[RANDOM_BYTE_COUNT];
  NTSTATUS status = BCryptGenRandom(NULL,                               /* hAlgorithm */
                                    bytes,                              /* pbBuffer */
                                    RANDOM_BYTE_COUNT,                  /* cbBuffer */
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);   /* dwFlags */
  // The system generator does not fail once the system runs; a guessable fallback would
  // defeat its purpose, so a failure is an abnormal end.
  if (!BCRYPT_SUCCESS(status)) die_abnormal();
  wchar_t text[RANDOM_TEXT_CAPACITY];
  random_text_encode(text, RANDOM_TEXT_CAPACITY, bytes);
  bounded_append(destination, capacity_units, text);
}

void identity_random_append(wchar_t *destination, size_t capacity_units) {
  if (identity_stored_append(destination, capacity_units, RUN_VAR_RANDOM)) return;
  wchar_t text[RANDOM_TEXT_CAPACITY];
  text[0] = L'\0';
  identity_random_fresh_append(text, RANDOM_TEXT_CAPACITY);
  identity_store_append(destination, capacity_units, RUN_VAR_RANDOM, text);
}

// True when text is count_min to count_max characters, each found in allowed.
static bool identity_text_is(const wchar_t *text, size_t count_min, size_t count_max,
                             const char *allowed) {
  size_t n = 0;
  for (; text[n] != L'\0'; n++) {
    if (text[n] > 0x7F || strchr(allowed, (char)text[n]) == NULL) return false;
  }
  return n >= count_min && n <= count_max;
}

bool identity_random_form_is(const wchar_t *text) {
  return identity_text_is(text, RANDOM_TEXT_CAPACITY - 1, RANDOM_TEXT_CAPACITY - 1, random_alphabet);
}

// Ends the process abnormally when variable name is present but not of its form.
static void identity_stored_form_check(const char *name, size_t count_min, size_t count_max,
                                       const char *allowed) {
  wchar_t *value = env_get(name);
  if (value == NULL) return;
  bool ok = identity_text_is(value, count_min, count_max, allowed);
  free(value);
  if (!ok) die_abnormal();
}

void identity_inherited_check(void) {
  static const char digits[] = "0123456789";
  // A FILETIME count of today has 18 digits; a signed 64-bit count at most 19.
  identity_stored_form_check(RUN_VAR_START, 1, 19, digits);
  identity_stored_form_check(RUN_VAR_TIME_US, 6, 6, digits);
  identity_stored_form_check(RUN_VAR_RANDOM, RANDOM_TEXT_CAPACITY - 1,
                             RANDOM_TEXT_CAPACITY - 1, random_alphabet);
}
