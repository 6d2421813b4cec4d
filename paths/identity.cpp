// The run identity values behind {PID}, {TIME}, {TIME_US} and {RANDOM}: where each comes
// from, its text, and how it is kept in the environment for later expansions and the child.
#include "paths/identity.h"

#include <stdio.h>
#include <stdlib.h>
#include <wctype.h>
#include <windows.h>

#include "support/bounded.h"
#include "support/env.h"
#include "support/fail.h"

enum { PID_TEXT_CAPACITY = 128 };

// Appends the stored value of variable name and returns true; false when it is absent (or
// empty, which env_get reports the same way).
static bool identity_stored_append(wchar_t *out, size_t capacity_units, const char *name) {
  wchar_t *value = env_get(name);
  if (value == NULL) return false;
  bounded_append(out, capacity_units, value);
  free(value);
  return true;
}

// Stores a freshly made value first, so that a child created later inherits it, then appends.
static void identity_store_append(wchar_t *out, size_t capacity_units, const char *name,
                                  const wchar_t *value) {
  env_set(name, value);
  bounded_append(out, capacity_units, value);
}

// The parent publishes its id; the text is checked, never converted, so a child appends
// exactly what its parent appended.
void identity_pid_append(wchar_t *out, size_t capacity_units) {
  wchar_t *parent = env_get("TOLVAR_ONEFILE_PARENT");
  if (parent != NULL) {
    wctype_t digit = wctype("digit");
    for (const wchar_t *p = parent; *p != L'\0'; p++) {
      if (!iswctype(*p, digit)) die_abnormal();
    }
    bounded_append(out, capacity_units, parent);
    free(parent);
    return;
  }
  char narrow[PID_TEXT_CAPACITY];
  snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
  wchar_t wide[PID_TEXT_CAPACITY];
  bounded_widen(wide, PID_TEXT_CAPACITY, narrow);
  bounded_append(out, capacity_units, wide);
}

static int64_t identity_filetime_now(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

void time_text_format(int64_t filetime_count, wchar_t out[TIME_TEXT_CAPACITY]) {
  char narrow[TIME_TEXT_CAPACITY];
  snprintf(narrow, sizeof narrow, "%lld", (long long)filetime_count);
  bounded_widen(out, TIME_TEXT_CAPACITY, narrow);
}

void time_us_text_format(int64_t filetime_count, wchar_t out[TIME_TEXT_CAPACITY]) {
  // The count is in tenths of a microsecond: drop the tenths, keep the microsecond.
  long microsecond = (long)((filetime_count / 10) % 1000000);
  char narrow[TIME_TEXT_CAPACITY];
  snprintf(narrow, sizeof narrow, "%06ld", microsecond);
  bounded_widen(out, TIME_TEXT_CAPACITY, narrow);
}

void identity_time_append(wchar_t *out, size_t capacity_units) {
  if (identity_stored_append(out, capacity_units, "TOLVAR_ONEFILE_START")) return;
  wchar_t text[TIME_TEXT_CAPACITY];
  time_text_format(identity_filetime_now(), text);
  identity_store_append(out, capacity_units, "TOLVAR_ONEFILE_START", text);
}

void identity_time_us_append(wchar_t *out, size_t capacity_units) {
  if (identity_stored_append(out, capacity_units, "TOLVAR_ONEFILE_TIME_US")) return;
  wchar_t text[TIME_TEXT_CAPACITY];
  time_us_text_format(identity_filetime_now(), text);
  identity_store_append(out, capacity_units, "TOLVAR_ONEFILE_TIME_US", text);
}

uint32_t random_seed_mix(uint64_t counter, uint64_t address, uint32_t process_id) {
  uint32_t seed = (uint32_t)counter ^ (uint32_t)(counter >> 32) ^ process_id ^
                  (uint32_t)address ^ (uint32_t)(address >> 32);
  // xorshift never leaves the state 0.
  return seed == 0 ? 1 : seed;
}

void random_bytes_make(uint32_t seed, uint8_t out[RANDOM_BYTE_COUNT]) {
  uint32_t x = seed;
  for (int k = 0; k < RANDOM_BYTE_COUNT; k++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[k] = (uint8_t)x;
  }
}

void random_text_make(uint32_t seed, wchar_t out[RANDOM_TEXT_CAPACITY]) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint8_t b[RANDOM_BYTE_COUNT];
  random_bytes_make(seed, b);
  size_t n = 0;
  // Two whole groups of three bytes, four characters each.
  for (int group = 0; group < 6; group += 3) {
    out[n++] = (wchar_t)alphabet[b[group] >> 2];
    out[n++] = (wchar_t)alphabet[((b[group] & 3) << 4) | (b[group + 1] >> 4)];
    out[n++] = (wchar_t)alphabet[((b[group + 1] & 15) << 2) | (b[group + 2] >> 6)];
    out[n++] = (wchar_t)alphabet[b[group + 2] & 63];
  }
  // The last two bytes give three characters; no padding.
  out[n++] = (wchar_t)alphabet[b[6] >> 2];
  out[n++] = (wchar_t)alphabet[((b[6] & 3) << 4) | (b[7] >> 4)];
  out[n++] = (wchar_t)alphabet[(b[7] & 15) << 2];
  out[n] = L'\0';
}

void identity_random_append(wchar_t *out, size_t capacity_units) {
  if (identity_stored_append(out, capacity_units, "TOLVAR_ONEFILE_RANDOM")) return;
  // The counter's own stack address joins the mix: it differs from run to run.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint32_t seed = random_seed_mix((uint64_t)counter.QuadPart, (uint64_t)(uintptr_t)&counter,
                                  (uint32_t)GetCurrentProcessId());
  wchar_t text[RANDOM_TEXT_CAPACITY];
  random_text_make(seed, text);
  identity_store_append(out, capacity_units, "TOLVAR_ONEFILE_RANDOM", text);
}
