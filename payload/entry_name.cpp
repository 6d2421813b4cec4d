// The launcher's rules for archive entry names. The packer refuses the same names when it
// collects a directory; both are tested against one table of names.
#include "payload/entry_name.h"

#include <stddef.h>
#include <wchar.h>

static wchar_t entry_name_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? (wchar_t)(c - 32) : c; }

// Windows keeps these names for devices whatever extension follows ("nul.txt" opens NUL, and
// so does "nul .txt": blanks before the extension are dropped too). The superscript digits
// count as digits for COM and LPT.
static bool entry_component_is_device(const wchar_t *component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != L'.') base++;
  while (base > 0 && component[base - 1] == L' ') base--;
  wchar_t upper[4];
  if (base != 3 && base != 4) return false;
  for (size_t i = 0; i < base; i++) upper[i] = entry_name_upper(component[i]);
  if (base == 3) {
    static const wchar_t plain[][4] = {L"CON", L"PRN", L"AUX", L"NUL"};
    for (const wchar_t *device : plain) {
      if (wcsncmp(upper, device, 3) == 0) return true;
    }
    return false;
  }
  if (wcsncmp(upper, L"COM", 3) != 0 && wcsncmp(upper, L"LPT", 3) != 0) return false;
  wchar_t digit = upper[3];
  return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 ||
         digit == 0x00B3;
}

static bool entry_component_safe(const wchar_t *component, size_t length) {
  if (length == 0) return false;
  if (component[0] == L'.' && (length == 1 || (length == 2 && component[1] == L'.'))) {
    return false;
  }
  for (size_t i = 0; i < length; i++) {
    wchar_t c = component[i];
    if (c < 0x20 || wcschr(L"<>:\"/|?*", c) != NULL) return false;
  }
  // Windows drops a trailing dot or blank, so the file would get another name.
  if (component[length - 1] == L'.' || component[length - 1] == L' ') return false;
  return !entry_component_is_device(component, length);
}

bool entry_name_safe(const wchar_t *name) {
  const wchar_t *start = name;
  for (const wchar_t *p = name;; p++) {
    if (*p == L'\\' || *p == L'\0') {
      // An empty component also catches a leading, doubled or trailing backslash.
      if (!entry_component_safe(start, (size_t)(p - start))) return false;
      if (*p == L'\0') return true;
      start = p + 1;
    }
  }
}
