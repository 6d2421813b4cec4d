// The escape of control characters in messages, compiled into the launcher core and the packer
// alike; so only C headers and no library calls.
#include "common/text_escape.h"

bool text_escape_needed(uint32_t character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

size_t text_escape_write(char *out, size_t capacity, uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  if (capacity < TEXT_ESCAPE_LENGTH || value > 0xFF) return 0;
  out[0] = '\\';
  out[1] = 'x';
  out[2] = digits[value >> 4];
  out[3] = digits[value & 0xF];
  return TEXT_ESCAPE_LENGTH;
}
