// Fuzz target "table": the kept directory's file table as the launcher reads it
// (run_dir/table.cpp, built natively), and as the packer writes it. The bytes are read as a
// table, entry by entry to its end or the first damage, nothing read outside them (the
// sanitizers watch). Then they are read as entries to write, each a length byte, that many
// UTF-16LE units (none of them 0) and an 8-byte size: the packer's table of them
// (cache_table_bytes), read back by the launcher, must give every name, size and hash in turn,
// then the table's end exactly at its last byte.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "pack/collect.h"
#include "pack/file_table.h"
#include "run_dir/table.h"

namespace {

table_entry entry_read;

// The launcher's walk of a table's bytes: how many entries it read before the end or the damage.
std::size_t table_walk(const unsigned char *bytes, std::size_t size, table_entry_result *last) {
  const unsigned char *at = bytes, *end = bytes + size;
  std::size_t entries = 0;
  while ((*last = table_entry_next(&at, end, &entry_read)) == TABLE_ENTRY_READ) {
    if (entry_read.units == 0 || entry_read.units >= PAYLOAD_FORMAT_NAME_CAPACITY) std::abort();
    if (entry_read.hash < bytes || entry_read.hash + CACHE_TABLE_HASH_WIDTH > end) std::abort();
    entries++;
  }
  if (at > end) std::abort();
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  table_entry_result last;
  table_walk(data, size, &last);

  std::vector<pack::entry> entries;
  std::vector<pack::content_digest> hashes;
  for (std::size_t at = 0; at < size;) {
    const std::size_t units = data[at++];
    if (units == 0 || at + 2 * units + 8 > size) break;
    pack::entry e;
    for (std::size_t i = 0; i < units; i++, at += 2) e.name += static_cast<char16_t>(data[at] | data[at + 1] << 8);
    if (e.name.find(u'\0') != std::u16string::npos) return 0;
    for (int i = 7; i >= 0; i--) e.size = e.size << 8 | data[at + i];
    at += 8;
    pack::content_digest hash{};
    hash[0] = static_cast<unsigned char>(entries.size());
    hash[31] = static_cast<unsigned char>(units);
    entries.push_back(e);
    hashes.push_back(hash);
  }
  const std::string table = pack::cache_table_bytes(entries, hashes);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(table.data());
  const unsigned char *at = bytes, *end = bytes + table.size();
  for (std::size_t i = 0; i < entries.size(); i++) {
    if (table_entry_next(&at, end, &entry_read) != TABLE_ENTRY_READ) std::abort();
    if (std::u16string(reinterpret_cast<const char16_t *>(entry_read.name), entry_read.units) != entries[i].name ||
        entry_read.size != entries[i].size || std::memcmp(entry_read.hash, hashes[i].data(), hashes[i].size()) != 0)
      std::abort();
  }
  if (table_entry_next(&at, end, &entry_read) != TABLE_ENTRY_END || at != end) std::abort();
  return 0;
}
