// The entry-name rules of common/entry_name.h, compiled into the launcher core and the packer
// alike; so only C headers and no library calls that would differ between the two.
#include "common/entry_name.h"

static entry_name_unit entry_name_upper(entry_name_unit c) {
  return c >= 'a' && c <= 'z' ? (entry_name_unit)(c - 'a' + 'A') : c;
}

// Whether the first units of upper (already upper case) spell text, all of it.
static bool entry_name_starts(const entry_name_unit *upper, const char *text) {
  for (size_t i = 0; text[i] != '\0'; i++) {
    if (upper[i] != (entry_name_unit)text[i]) return false;
  }
  return true;
}

// Windows keeps these names for devices whatever extension follows ("nul.txt" opens NUL, and
// so does "nul .txt": blanks before the extension are dropped too). The superscript digits
// count as digits for COM and LPT. CONIN$ and CONOUT$ are the console's input and output.
static bool entry_name_component_is_device(const entry_name_unit *component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != '.') base++;
  while (base > 0 && component[base - 1] == ' ') base--;
  if (base < 3 || base > 7) return false;
  entry_name_unit upper[7];
  for (size_t i = 0; i < base; i++) upper[i] = entry_name_upper(component[i]);
  if (base == 6) return entry_name_starts(upper, "CONIN$");
  if (base == 7) return entry_name_starts(upper, "CONOUT$");
  if (base == 3) {
    return entry_name_starts(upper, "CON") || entry_name_starts(upper, "PRN") ||
           entry_name_starts(upper, "AUX") || entry_name_starts(upper, "NUL");
  }
  if (base != 4) return false;
  if (!entry_name_starts(upper, "COM") && !entry_name_starts(upper, "LPT")) return false;
  entry_name_unit digit = upper[3];
  return (digit >= '0' && digit <= '9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

static bool entry_name_forbidden(entry_name_unit c) {
  for (const char *f = "<>:\"/\\|?*"; *f != '\0'; f++) {
    if (c == (entry_name_unit)*f) return true;
  }
  return false;
}

static bool entry_name_is_high_surrogate(entry_name_unit c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool entry_name_is_low_surrogate(entry_name_unit c) { return c >= 0xDC00 && c <= 0xDFFF; }

entry_name_problem entry_name_component_check(const entry_name_unit *component, size_t length) {
  if (length == 0) return ENTRY_NAME_EMPTY_COMPONENT;
  if (component[0] == '.' && (length == 1 || (length == 2 && component[1] == '.'))) {
    return ENTRY_NAME_DOT_COMPONENT;
  }
  if (length > ENTRY_NAME_COMPONENT_MAX) return ENTRY_NAME_LONG_COMPONENT;
  for (size_t i = 0; i < length; i++) {
    if (component[i] < 0x20) return ENTRY_NAME_CONTROL_CHARACTER;
    if (entry_name_forbidden(component[i])) return ENTRY_NAME_FORBIDDEN_CHARACTER;
  }
  for (size_t i = 0; i < length; i++) {
    if (entry_name_is_low_surrogate(component[i])) return ENTRY_NAME_UNPAIRED_SURROGATE;
    if (!entry_name_is_high_surrogate(component[i])) continue;
    // A high half needs a low half right behind it, which the pair then takes up.
    if (i + 1 == length || !entry_name_is_low_surrogate(component[i + 1])) {
      return ENTRY_NAME_UNPAIRED_SURROGATE;
    }
    i++;
  }
  if (component[length - 1] == '.' || component[length - 1] == ' ') {
    return ENTRY_NAME_TRAILING_DOT_OR_BLANK;
  }
  if (entry_name_component_is_device(component, length)) return ENTRY_NAME_DEVICE_NAME;
  return ENTRY_NAME_NO_PROBLEM;
}

entry_name_problem entry_name_check(const entry_name_unit *name, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i <= length; i++) {
    if (i == length || name[i] == '\\') {
      entry_name_problem problem = entry_name_component_check(name + start, i - start);
      if (problem != ENTRY_NAME_NO_PROBLEM) return problem;
      start = i + 1;
    }
  }
  return ENTRY_NAME_NO_PROBLEM;
}

// Whether name (length units) ends in suffix (lower case ASCII), without regard to case.
static bool entry_name_ends(const entry_name_unit *name, size_t length, const char *suffix) {
  size_t suffix_length = 0;
  while (suffix[suffix_length] != '\0') suffix_length++;
  if (length < suffix_length) return false;
  const entry_name_unit *end = name + length - suffix_length;
  for (size_t i = 0; i < suffix_length; i++) {
    if (entry_name_upper(end[i]) != entry_name_upper((entry_name_unit)suffix[i])) return false;
  }
  return true;
}

entry_main_form entry_main_form_of(const entry_name_unit *name, size_t length) {
  if (entry_name_ends(name, length, ".dll")) return ENTRY_MAIN_LIBRARY;
  if (entry_name_ends(name, length, ".exe")) return ENTRY_MAIN_PROGRAM;
  return ENTRY_MAIN_NEITHER;
}
