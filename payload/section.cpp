// The payload section's fields, read through the symbol at the section's first byte and
// bounded by the section's size as this image's own section table gives it.
#include "payload/section.h"

#include <string.h>
#include <windows.h>

#include "common/payload_format.h"
#include "support/fail.h"

// The section's first byte: the image's payload section in a launcher (launcher/section.S); a
// fixture's array in the tests.
extern "C" const unsigned char PAYLOAD_SECTION_SYMBOL[];
// This image's own headers, where the linker puts them.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// The bytes from the section's first byte to the end of the image section that holds it: all
// that any field may point into; 0 when the section is not one the packer wrote (too small,
// or without its magic). Found once; main thread.
static uint64_t payload_section_size(void) {
  static uint64_t size;
  static bool found;
  if (found) return size;
  found = true;
  const unsigned char *base = (const unsigned char *)&__ImageBase;
  const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + __ImageBase.e_lfanew);
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  uint64_t at = (uint64_t)(PAYLOAD_SECTION_SYMBOL - base);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
    uint64_t start = section->VirtualAddress, end = start + section->Misc.VirtualSize;
    if (at >= start && at < end) {
      size = end - at;
      break;
    }
  }
  if (size < PAYLOAD_SECTION_HEADER_SIZE ||
      memcmp(PAYLOAD_SECTION_SYMBOL, PAYLOAD_SECTION_MAGIC, PAYLOAD_SECTION_MAGIC_SIZE) != 0) {
    size = 0;
  }
  return size;
}

static uint64_t payload_section_field_get(payload_section_field field) {
  return payload_format_le_get(PAYLOAD_SECTION_SYMBOL + PAYLOAD_SECTION_MAGIC_SIZE + field * PAYLOAD_SECTION_FIELD_WIDTH,
                               PAYLOAD_SECTION_FIELD_WIDTH);
}

// The bytes of the range its two fields give; NULL when they do not lie inside the section.
static const unsigned char *payload_section_range(payload_section_field offset_field,
                                                  payload_section_field length_field, uint64_t *length) {
  uint64_t size = payload_section_size();
  uint64_t offset = payload_section_field_get(offset_field);
  *length = payload_section_field_get(length_field);
  if (size == 0 || offset > size || *length > size - offset) return NULL;
  return PAYLOAD_SECTION_SYMBOL + offset;
}

// The text of a text field; NULL unless it is whole UTF-16 units with a NUL among them before
// the section ends.
static const wchar_t *payload_section_text_find(payload_section_field text) {
  uint64_t size = payload_section_size();
  uint64_t offset = payload_section_field_get(text);
  if (size == 0 || offset < PAYLOAD_SECTION_HEADER_SIZE || offset % 2 != 0 || offset > size) return NULL;
  const wchar_t *first = (const wchar_t *)(PAYLOAD_SECTION_SYMBOL + offset);
  for (uint64_t units = (size - offset) / 2, i = 0; i < units; i++) {
    if (first[i] == L'\0') return first;
  }
  return NULL;
}

failure payload_section_check(void) {
  uint64_t length = 0;
  bool whole = payload_section_range(PAYLOAD_SECTION_PAYLOAD_OFFSET, PAYLOAD_SECTION_PAYLOAD_LENGTH, &length) != NULL &&
               payload_section_range(PAYLOAD_SECTION_TABLE_OFFSET, PAYLOAD_SECTION_TABLE_LENGTH, &length) != NULL;
  // Bits the packer never sets are as wrong as a range outside the section.
  whole = whole && (payload_section_field_get(PAYLOAD_SECTION_FLAGS) & ~(uint64_t)PAYLOAD_SECTION_FLAGS_KNOWN) == 0;
  for (int field = PAYLOAD_SECTION_TEXT_run_dir_template; whole && field < PAYLOAD_SECTION_FIELD_COUNT; field++) {
    whole = payload_section_text_find((payload_section_field)field) != NULL;
  }
  return whole ? failure_none() : failure_message("Error, couldn't find attached data header.");
}

// After payload_section_check has passed, nothing below can fail; used before, a field that
// leads outside the section is the caller's fault.
const unsigned char *payload_section_payload(uint64_t *length) {
  const unsigned char *bytes =
      payload_section_range(PAYLOAD_SECTION_PAYLOAD_OFFSET, PAYLOAD_SECTION_PAYLOAD_LENGTH, length);
  if (bytes == NULL) die_abnormal();
  return bytes;
}

const unsigned char *payload_section_table(uint64_t *length) {
  const unsigned char *bytes = payload_section_range(PAYLOAD_SECTION_TABLE_OFFSET, PAYLOAD_SECTION_TABLE_LENGTH, length);
  if (bytes == NULL) die_abnormal();
  return bytes;
}

bool payload_section_flag_is(payload_section_flag flag) {
  // The header lies inside the section once payload_section_size has found it.
  if (payload_section_size() == 0) die_abnormal();
  return (payload_section_field_get(PAYLOAD_SECTION_FLAGS) & (uint64_t)flag) != 0;
}

const wchar_t *payload_section_text(payload_section_field text) {
  const wchar_t *found = payload_section_text_find(text);
  if (found == NULL) die_abnormal();
  return found;
}
