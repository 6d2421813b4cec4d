// Run identity values: the texts of {PID}, {TIME}, {TIME_US} and {RANDOM}, made once and kept
// in environment variables so that every later expansion, in this process and in the child
// run that inherits the environment, yields the same text.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

enum { RANDOM_TEXT_CAPACITY = 12 };

// Each appends its text behind the text in out under the bounded-append rule.
void identity_pid_append(wchar_t *out, size_t capacity_units);
void identity_time_append(wchar_t *out, size_t capacity_units);
void identity_time_us_append(wchar_t *out, size_t capacity_units);
void identity_random_append(wchar_t *out, size_t capacity_units);

// Fills out with the 11 base64url characters made from seed (never 0) by eight xorshift32
// steps, and a NUL.
void random_text_make(uint32_t seed, wchar_t out[RANDOM_TEXT_CAPACITY]);
