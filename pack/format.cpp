// Little-endian integers and record heads of the payload format.
#include "pack/format.h"

namespace pack::format {

// Stores the low byte first: 0x0102 at width 2 appends 0x02, then 0x01. Bits above the width are
// dropped.
void le_put(std::string &out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
}

// Uses the same byte order as le_put, but writes over width bytes starting at at instead of
// appending them.
void le_set(unsigned char *at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string record_head(const std::u16string &name, std::uint64_t size) {
  std::string head;
  for (char16_t unit : name) le_put(head, unit, unit_width);
  le_put(head, 0, unit_width);
  if (!name.empty()) le_put(head, size, size_width);
  return head;
}

}  // namespace pack::format
