// Bounded wide strings: every copy or append into a fixed buffer is checked against the
// buffer's capacity (in UTF-16 units, NUL included) and ends the process abnormally rather
// than write past the end or cut the text short.
#pragma once
#include <stddef.h>
#include <wchar.h>

#include "support/capacity.h"  // PATH_CAPACITY, for every caller's path buffers

// Copies source into destination: needs wcslen(source) + 1 <= capacity_units.
void bounded_copy(wchar_t *destination, size_t capacity_units, const wchar_t *source);
// Appends source behind the text in destination: old length + source length + 1 must fit.
void bounded_append(wchar_t *destination, size_t capacity_units, const wchar_t *source);
// Appends one character under the same rule.
void bounded_append_char(wchar_t *destination, size_t capacity_units, wchar_t character);
// Replaces the text in destination by narrow text widened one byte at a time in the C
// locale; a byte that does not become exactly one wide character, or a text that does not
// fit, is an abnormal end.
void bounded_widen(wchar_t *destination, size_t capacity_units, const char *source);
