// What a launcher that keeps its run directory carries beside its payload (common/cache_table.h):
// the table of the files its kept directory must hold, and the payload's id.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <blake3.h>

#include "common/cache_table.h"
#include "pack/collect.h"

namespace pack {

using content_digest = std::array<unsigned char, CACHE_TABLE_HASH_WIDTH>;

// The BLAKE3 hash of bytes fed in pieces.
class content_hash {
 public:
  content_hash();
  void update(const void *data, std::size_t size);
  content_digest digest() const;

 private:
  blake3_hasher state_;
};

// The table's bytes for entries, in their order, with their content hashes (hashes[i] for
// entries[i]).
std::string cache_table_bytes(const std::vector<entry> &entries, const std::vector<content_digest> &hashes);

// The text of {PAYLOAD_ID} for a payload whose bytes hash (content_hash) to digest: the start
// of the hash, PAYLOAD_ID_DIGITS lowercase hexadecimal digits.
std::string payload_id_text(const content_digest &digest);

}  // namespace pack
