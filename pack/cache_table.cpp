// The kept run directory's file table and the payload's id, hashed with xxHash (Debian's
// libxxhash), the XXH64 that the launcher's libzstd carries too.
#include "pack/cache_table.h"

#include <cstdio>
#include <memory>
#include <xxhash.h>

#include "common/cache_table.h"
#include "pack/error.h"
#include "pack/file.h"
#include "pack/format.h"

namespace pack {

// Per entry: the name's UTF-16 units, a zero unit, the size and the content hash, each
// little-endian at its fixed width; one more zero unit, an empty name, ends the table.
// hashes.at(i) throws std::out_of_range when hashes is shorter than entries.
std::string cache_table_bytes(const std::vector<entry> &entries, const std::vector<std::uint64_t> &hashes) {
  std::string table;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (char16_t unit : entries[i].name) format::le_put(table, unit, format::unit_width);
    format::le_put(table, 0, format::unit_width);
    format::le_put(table, entries[i].size, CACHE_TABLE_SIZE_WIDTH);
    format::le_put(table, hashes.at(i), CACHE_TABLE_HASH_WIDTH);
  }
  format::le_put(table, 0, format::unit_width);
  return table;
}

void content_hash::state_free::operator()(XXH64_state_s *state) const { XXH64_freeState(state); }

content_hash::content_hash() : state_(XXH64_createState()) {
  // A state that cannot be made or reset throws, so an object that was built holds a started
  // state.
  if (!state_ || XXH64_reset(state_.get(), CACHE_TABLE_HASH_SEED) != XXH_OK)
    throw pack_error("xxHash: cannot start a hash");
}

void content_hash::update(const void *data, std::size_t size) { XXH64_update(state_.get(), data, size); }

std::uint64_t content_hash::digest() const { return XXH64_digest(state_.get()); }

std::string payload_id_of(const std::filesystem::path &payload) {
  content_hash hash;
  file in = file::read_open(payload);
  std::vector<char> buffer(1 << 20);
  while (std::size_t got = in.read_some(buffer.data(), buffer.size())) hash.update(buffer.data(), got);
  char text[PAYLOAD_ID_DIGITS + 1];
  // %016llx pads with zeros to 16 lowercase digits: a digest of 0xabc gives 0000000000000abc.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.digest()));
  return text;
}

}  // namespace pack
