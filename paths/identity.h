// Run identity values: the texts of {PID}, {TIME}, {TIME_US} and {RANDOM}, made once and kept
// in environment variables so that every later expansion, in this process and in the child
// run that inherits the environment, yields the same text.
#pragma once
#include <stddef.h>
#include <wchar.h>

// A process id in decimal (at most ten digits) and its NUL.
enum { PID_TEXT_CAPACITY = 11 };

// Each appends its text behind the text in destination under the bounded-append rule; a text
// that does not fit is an abnormal end. {TIME}, {TIME_US} and {RANDOM} reuse the value stored
// in their environment variable when there is one, else make it and store it. {PID} takes
// TOLVAR_ONEFILE_PARENT verbatim when present (a non-digit in it is an abnormal end), else
// this process's id, which it does not store.
void identity_pid_append(wchar_t *destination, size_t capacity_units);
void identity_time_append(wchar_t *destination, size_t capacity_units);
void identity_time_us_append(wchar_t *destination, size_t capacity_units);
void identity_random_append(wchar_t *destination, size_t capacity_units);

// True when text has {RANDOM}'s form: 11 base64url characters.
bool identity_random_form_is(const wchar_t *text);

// A fresh text of {RANDOM}'s form from the system's cryptographic generator, appended and not
// stored: for names of the run's own that nobody may guess.
void identity_random_fresh_append(wchar_t *destination, size_t capacity_units);

// This process's id in decimal, the text a parent run publishes in TOLVAR_ONEFILE_PARENT and
// {PID} yields: written into destination (capacity_units, at least PID_TEXT_CAPACITY).
void identity_pid_format(wchar_t *destination, size_t capacity_units);

// Child run only, before the run directory is computed: the inherited TOLVAR_ONEFILE_START,
// TOLVAR_ONEFILE_TIME_US and TOLVAR_ONEFILE_RANDOM, when present, must have exactly the form
// their parent writes (decimal digits; six digits; 11 base64url characters). Any other text
// did not come from the parent and could lead the run directory elsewhere: abnormal end.
void identity_inherited_check(void);
