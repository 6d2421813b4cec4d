// The entry-name rules of common/entry_name.h, compiled into the launcher core and the packer
// alike; so only C headers and no library calls that would differ between the two.
#include "common/entry_name.h"

static entry_name_unit entry_name_upper(entry_name_unit c) {
  return c >= 'a' && c <= 'z' ? (entry_name_unit)(c - 'a' + 'A') : c;
}

// Whether the first three units of upper (already upper case) spell text.
static bool entry_name_starts(const entry_name_unit *upper, const char *text) {
  return upper[0] == (entry_name_unit)text[0] && upper[1] == (entry_name_unit)text[1] &&
         upper[2] == (entry_name_unit)text[2];
}

// Windows keeps these names for devices whatever extension follows ("nul.txt" opens NUL, and
// so does "nul .txt": blanks before the extension are dropped too). The superscript digits
// count as digits for COM and LPT.
static bool entry_name_component_is_device(const entry_name_unit *component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != '.') base++;
  while (base > 0 && component[base - 1] == ' ') base--;
  if (base != 3 && base != 4) return false;
  entry_name_unit upper[4];
  for (size_t i = 0; i < base; i++) upper[i] = entry_name_upper(component[i]);
  if (base == 3) {
    return entry_name_starts(upper, "CON") || entry_name_starts(upper, "PRN") ||
           entry_name_starts(upper, "AUX") || entry_name_starts(upper, "NUL");
  }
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

entry_name_problem entry_name_component_check(const entry_name_unit *component, size_t length) {
  if (length == 0) return ENTRY_NAME_EMPTY_COMPONENT;
  if (component[0] == '.' && (length == 1 || (length == 2 && component[1] == '.'))) {
    return ENTRY_NAME_DOT_COMPONENT;
  }
  for (size_t i = 0; i < length; i++) {
    if (component[i] < 0x20) return ENTRY_NAME_CONTROL_CHARACTER;
    if (entry_name_forbidden(component[i])) return ENTRY_NAME_FORBIDDEN_CHARACTER;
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
