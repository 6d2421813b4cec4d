// A launcher's payload section (common/payload_section.h) as the packer writes it and as --list
// reads it back: the header, the payload, the kept run directory's file table and the texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/build_texts.h"

namespace pack {

// The section's bytes around a payload of payload_length bytes: head (the header, up to the
// payload's first byte) and tail (behind its last: fill, the table of texts.cache_table, and
// texts' launcher texts). The section is head, the payload, tail. Throws pack_error naming the
// option whose text is not valid UTF-8.
struct payload_section_parts {
  std::string head;
  std::string tail;
};
payload_section_parts payload_section_parts_make(const build_texts &texts, std::uint64_t payload_length);
// The size of every head: the payload starts this far into the section.
std::size_t payload_section_head_size();

// What a launcher's payload section holds, read back from the whole file in bytes.
struct payload_section_contents {
  std::size_t payload_offset = 0;   // the payload's first byte, in the file
  std::uint64_t payload_length = 0;
  std::vector<std::string> texts;   // UTF-8, in the order of LAUNCHER_TEXTS
  std::size_t table_files = 0;      // files in the kept run directory's table; 0: no table
  std::uint64_t launcher_flags = 0; // payload_section_flag bits
};
// nullopt when bytes are no image with a payload section; pack_error when they are, but the
// section is not laid out as the packer writes it (a field pointing outside it, a text without
// its end, a table that does not end).
std::optional<payload_section_contents> payload_section_read(const std::vector<unsigned char> &bytes);

}  // namespace pack
