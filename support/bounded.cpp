// Bounded copies and appends into fixed wide buffers; overflow is an abnormal end.
#include "support/bounded.h"

#include <stdlib.h>

#include "support/fail.h"

// Length of the text in buffer, counted no further than capacity_units: a buffer without a
// NUL inside its capacity is itself a broken invariant and ends the process.
static size_t bounded_length(const wchar_t *buffer, size_t capacity_units) {
  size_t length = 0;
  while (length < capacity_units && buffer[length] != L'\0') length++;
  if (length == capacity_units) die_abnormal();
  return length;
}

void bounded_copy(wchar_t *destination, size_t capacity_units, const wchar_t *source) {
  size_t length = wcslen(source);
  if (length + 1 > capacity_units) die_abnormal();
  wmemcpy(destination, source, length);
  destination[length] = L'\0';
}

void bounded_append(wchar_t *destination, size_t capacity_units, const wchar_t *source) {
  size_t used = bounded_length(destination, capacity_units);
  bounded_copy(destination + used, capacity_units - used, source);
}

void bounded_append_char(wchar_t *destination, size_t capacity_units, wchar_t character) {
  const wchar_t text[2] = {character, L'\0'};
  bounded_append(destination, capacity_units, text);
}

void bounded_widen(wchar_t *destination, size_t capacity_units, const char *source) {
  if (capacity_units == 0) die_abnormal();
  destination[0] = L'\0';
  for (const char *p = source; *p != '\0'; p++) {
    const char one[2] = {*p, '\0'};
    wchar_t wide[2];
    if (mbstowcs(wide, one, 2) != 1) die_abnormal();
    bounded_append_char(destination, capacity_units, wide[0]);
  }
}
