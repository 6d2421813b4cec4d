// What a launcher that keeps its run directory carries beside its payload (common/cache_table.h):
// the table of the files its kept directory must hold, and the payload's id.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pack/collect.h"

struct XXH64_state_s;

namespace pack {

// The XXH64 (seed CACHE_TABLE_HASH_SEED) of bytes fed in pieces.
class content_hash {
 public:
  content_hash();
  void update(const void *data, std::size_t size);
  std::uint64_t digest() const;

 private:
  struct state_free {
    void operator()(XXH64_state_s *state) const;
  };
  std::unique_ptr<XXH64_state_s, state_free> state_;
};

// The table's bytes for entries, in their order, with their content hashes (hashes[i] for
// entries[i]).
std::string cache_table_bytes(const std::vector<entry> &entries, const std::vector<std::uint64_t> &hashes);

// The text of {PAYLOAD_ID} for the payload file at path: the XXH64 of its every byte, as
// PAYLOAD_ID_DIGITS lowercase hexadecimal digits.
std::string payload_id_of(const std::filesystem::path &payload);

}  // namespace pack
