// The kept run directory's file table and the payload's id, hashed with BLAKE3 (the C
// implementation the launcher checks them with, compiled into both).
#include "pack/file_table.h"

#include "pack/format.h"

namespace pack {

std::string cache_table_bytes(const std::vector<entry> &entries, const std::vector<content_digest> &hashes) {
  std::string table;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (char16_t unit : entries[i].name) format::le_put(table, unit, format::unit_width);
    format::le_put(table, 0, format::unit_width);
    format::le_put(table, entries[i].size, CACHE_TABLE_SIZE_WIDTH);
    const content_digest &hash = hashes.at(i);
    table.append(reinterpret_cast<const char *>(hash.data()), hash.size());
  }
  format::le_put(table, 0, format::unit_width);
  return table;
}

content_hash::content_hash() { blake3_hasher_init(&state_); }

void content_hash::update(const void *data, std::size_t size) { blake3_hasher_update(&state_, data, size); }

content_digest content_hash::digest() const {
  content_digest out;
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

std::string payload_id_text(const content_digest &digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < PAYLOAD_ID_DIGITS / 2; ++i) {
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 15]);
  }
  return text;
}

}  // namespace pack
