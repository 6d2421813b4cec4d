// Reading the archive's records: names and sizes out of the payload stream, checked against the
// format and the name rules that the packer writes by. Builds natively too, for the archive's
// fuzz target.
#include "payload/records.h"

#include <stddef.h>

#include "common/payload_format.h"
#include "payload/reader.h"

// Reads an unsigned little-endian integer of width bytes (at most 8) from the stream into
// *value; false when the stream cannot deliver it.
static bool record_integer_read(int width, uint64_t *value) {
  unsigned char bytes[8];
  if (!payload_read(bytes, (uint64_t)width)) return false;
  *value = payload_format_le_get(bytes, width);
  return true;
}

record_name_result record_name_next(entry_name_unit *name) {
  size_t length = 0;
  for (;; length++) {
    uint64_t unit = 0;
    if (!record_integer_read(PAYLOAD_FORMAT_UNIT_WIDTH, &unit)) return RECORD_NAME_DAMAGED;
    if (unit != 0 && length == PAYLOAD_FORMAT_NAME_CAPACITY - 1) return RECORD_NAME_DAMAGED;
    name[length] = (entry_name_unit)unit;
    if (unit == 0) break;
  }
  if (length == 0) return RECORD_NAME_END;
  if (entry_name_check(name, length) != ENTRY_NAME_NO_PROBLEM) return RECORD_NAME_DAMAGED;
  return RECORD_NAME_READ;
}

bool record_size_read(uint64_t *size) { return record_integer_read(PAYLOAD_FORMAT_SIZE_WIDTH, size); }
