// The payload section's layout, written and read back.
#include "pack/payload_section.h"

#include <algorithm>
#include <cstring>

#include "common/cache_table.h"
#include "common/payload_section.h"
#include "pack/error.h"
#include "pack/format.h"
#include "pack/names.h"
#include "pack/pe.h"

namespace pack {

namespace {

// Counts the rows of LAUNCHER_TEXTS by expanding each row to "+1", so the count follows the table
// as rows are added. The reader below loops over this many text fields.
constexpr std::size_t text_count = 0
#define TEXT_ROW(text, setting) +1
    LAUNCHER_TEXTS(TEXT_ROW)
#undef TEXT_ROW
    ;

// The option of a setting: "file_version" is set by --file-version.
std::string setting_option(std::string setting) {
  // Each underscore becomes a hyphen, so "file_version" gives "--file-version".
  for (char &c : setting)
    if (c == '_') c = '-';
  return "--" + setting;
}

// Pads with zero bytes until the file offset start plus the current size is a multiple of
// alignment. For example, with start 10, size 3 and alignment 8, three bytes are added, so the
// next byte lands at 16.
void align(std::string &bytes, std::uint64_t start, std::size_t alignment) {
  while ((start + bytes.size()) % alignment != 0) bytes.push_back('\0');
}

// Writes value little-endian into the field's slot in head, which lies behind the magic at the
// field's number times the field width. Head must already be resized to hold it.
void field_put(std::string &head, payload_section_field field, std::uint64_t value) {
  std::string bytes;
  format::le_put(bytes, value, PAYLOAD_SECTION_FIELD_WIDTH);
  head.replace(PAYLOAD_SECTION_MAGIC_SIZE + field * PAYLOAD_SECTION_FIELD_WIDTH, PAYLOAD_SECTION_FIELD_WIDTH, bytes);
}

}  // namespace

// Builds the bytes that go before and after the payload: head holds the magic and the fields, and
// tail holds the cache table and the texts. Every offset stored is counted from the start of head.
payload_section_parts payload_section_parts_make(const build_texts &texts, std::uint64_t payload_length) {
  payload_section_parts parts;
  parts.head.assign(reinterpret_cast<const char *>(PAYLOAD_SECTION_MAGIC), PAYLOAD_SECTION_MAGIC_SIZE);
  // The head is padded up to the data alignment, so the payload starts at an aligned offset just
  // behind it.
  parts.head.resize(payload_section_head_size(), '\0');
  const std::uint64_t payload_offset = parts.head.size();
  field_put(parts.head, PAYLOAD_SECTION_PAYLOAD_OFFSET, payload_offset);
  field_put(parts.head, PAYLOAD_SECTION_PAYLOAD_LENGTH, payload_length);
  field_put(parts.head, PAYLOAD_SECTION_FLAGS, texts.launcher_flags);
  // Offsets behind the payload: where tail's byte at counts from.
  const std::uint64_t tail_start = payload_offset + payload_length;
  // An empty cache table leaves its offset and length fields zero. The reader then checks an empty
  // range and counts no files.
  if (!texts.cache_table.empty()) {
    align(parts.tail, tail_start, PAYLOAD_SECTION_DATA_ALIGNMENT);
    field_put(parts.head, PAYLOAD_SECTION_TABLE_OFFSET, tail_start + parts.tail.size());
    field_put(parts.head, PAYLOAD_SECTION_TABLE_LENGTH, texts.cache_table.size());
    parts.tail += texts.cache_table;
  }
  // Each text from the setting of its row, named by that setting's option in a message.
#define TEXT_PUT(text, setting)                                                                      \
  {                                                                                                  \
    std::optional<std::u16string> units = utf8_to_utf16(texts.setting);                              \
    if (!units) throw pack_error(setting_option(#setting) + " text is not valid UTF-8");             \
    align(parts.tail, tail_start, 2);                                                                \
    field_put(parts.head, PAYLOAD_SECTION_TEXT_##text, tail_start + parts.tail.size());              \
    for (char16_t unit : *units) format::le_put(parts.tail, unit, format::unit_width);               \
    format::le_put(parts.tail, 0, format::unit_width);                                               \
  }
  // Each text is aligned to two bytes, written as UTF-16 units with a zero terminator, and its
  // field gets its offset. A text that is not valid UTF-8 stops the pack, naming its option.
  LAUNCHER_TEXTS(TEXT_PUT)
#undef TEXT_PUT
  return parts;
}

// Rounds the header size up to a multiple of the data alignment. With a header of 70 and an
// alignment of 16, (70+15)/16*16 gives 80.
std::size_t payload_section_head_size() {
  return (PAYLOAD_SECTION_HEADER_SIZE + PAYLOAD_SECTION_DATA_ALIGNMENT - 1) / PAYLOAD_SECTION_DATA_ALIGNMENT *
         PAYLOAD_SECTION_DATA_ALIGNMENT;
}

// Returns nullopt when the bytes are not a PE image or have no payload section, so a plain program
// is told apart from a launcher. A section that is present but malformed throws instead.
std::optional<payload_section_contents> payload_section_read(const std::vector<unsigned char> &bytes) {
  if (!pe_looks_like(bytes.data(), bytes.size())) return std::nullopt;
  pe_image image;
  try {
    image = pe_read(bytes.data(), bytes.size());
  } catch (const pack_error &) {
    return std::nullopt;
  }
  const pe_section *found = nullptr;
  for (const pe_section &s : image.sections)
    if (s.name == PAYLOAD_SECTION_NAME) found = &s;
  if (found == nullptr) return std::nullopt;
  // The section's bytes in the file: its raw data, as far as the file holds it.
  const std::size_t start = found->raw_offset;
  // A section whose raw data starts beyond the file reads as empty, and one running past the
  // file's end is cut there, so the range checks below keep every read inside the file.
  const std::size_t size = start > bytes.size() ? 0 : std::min<std::size_t>(found->raw_size, bytes.size() - start);
  const unsigned char *section = bytes.data() + start;
  auto damaged = [](const std::string &what) { return pack_error("its payload section is damaged: " + what); };
  // A launcher of another layout: the magic's last byte counts the layouts.
  if (size >= PAYLOAD_SECTION_HEADER_SIZE && std::memcmp(section, PAYLOAD_SECTION_MAGIC, PAYLOAD_SECTION_MAGIC_SIZE - 1) == 0 &&
      section[PAYLOAD_SECTION_MAGIC_SIZE - 1] != PAYLOAD_SECTION_MAGIC[PAYLOAD_SECTION_MAGIC_SIZE - 1])
    throw pack_error("its payload section has layout " +
                     std::string(1, static_cast<char>(section[PAYLOAD_SECTION_MAGIC_SIZE - 1])) +
                     ", written by another version of stowaway-pack (this one reads layout " +
                     std::string(1, static_cast<char>(PAYLOAD_SECTION_MAGIC[PAYLOAD_SECTION_MAGIC_SIZE - 1])) +
                     "); list it with that version");
  // A section that is too short, or whose magic differs in more than its last byte, counts as
  // damaged.
  if (size < PAYLOAD_SECTION_HEADER_SIZE || std::memcmp(section, PAYLOAD_SECTION_MAGIC, PAYLOAD_SECTION_MAGIC_SIZE) != 0)
    throw damaged("it does not start with its header");
  auto field = [&](payload_section_field f) {
    return format::le_get(section + PAYLOAD_SECTION_MAGIC_SIZE + f * PAYLOAD_SECTION_FIELD_WIDTH,
                          PAYLOAD_SECTION_FIELD_WIDTH);
  };
  // Offset is checked first, so length is compared with size - offset and offset + length is never
  // computed where it could overflow.
  auto range_check = [&](std::uint64_t offset, std::uint64_t length, const char *what) {
    if (offset > size || length > size - offset) throw damaged(std::string(what) + " lies outside it");
  };
  payload_section_contents contents;
  contents.payload_length = field(PAYLOAD_SECTION_PAYLOAD_LENGTH);
  // The payload is checked against the section, then its offset is made absolute in the file by
  // adding start.
  range_check(field(PAYLOAD_SECTION_PAYLOAD_OFFSET), contents.payload_length, "the payload");
  contents.payload_offset = start + field(PAYLOAD_SECTION_PAYLOAD_OFFSET);
  contents.launcher_flags = field(PAYLOAD_SECTION_FLAGS);
  if ((contents.launcher_flags & ~static_cast<std::uint64_t>(PAYLOAD_SECTION_FLAGS_KNOWN)) != 0)
    throw damaged("its flags hold bits no launcher knows");
  for (std::size_t i = 0; i < text_count; ++i) {
    // The text fields are read as consecutive, from PAYLOAD_SECTION_TEXT_run_dir_template on, in
    // the order of the rows.
    std::uint64_t at = field(static_cast<payload_section_field>(PAYLOAD_SECTION_TEXT_run_dir_template + i));
    std::u16string units;
    // Each unit is range-checked before it is read, so a text with no terminator inside the
    // section is reported as damaged.
    for (;; at += format::unit_width) {
      range_check(at, format::unit_width, "a text");
      char16_t unit = static_cast<char16_t>(format::le_get(section + at, format::unit_width));
      if (unit == 0) break;
      units.push_back(unit);
    }
    std::optional<std::string> text = utf16_to_utf8(units);
    if (!text) throw damaged("a text is not valid UTF-16");
    contents.texts.push_back(*text);
  }
  // The table: names, each with its size and hash, up to an empty name.
  const std::uint64_t table_offset = field(PAYLOAD_SECTION_TABLE_OFFSET), table_length = field(PAYLOAD_SECTION_TABLE_LENGTH);
  range_check(table_offset, table_length, "the file table");
  // Each entry is a zero-terminated UTF-16 name followed by a size and a hash. A table that is
  // non-empty but has no empty name throws, because the loop ends only at one.
  for (std::uint64_t at = table_offset, end = table_offset + table_length; table_length > 0;) {
    std::uint64_t units = 0;
    for (;; at += format::unit_width, ++units) {
      if (end - at < static_cast<std::uint64_t>(format::unit_width)) throw damaged("the file table does not end");
      if (format::le_get(section + at, format::unit_width) == 0) break;
    }
    at += format::unit_width;
    // An empty name ends the table; its terminator has already been stepped over.
    if (units == 0) break;
    if (end - at < CACHE_TABLE_SIZE_WIDTH + CACHE_TABLE_HASH_WIDTH) throw damaged("the file table does not end");
    at += CACHE_TABLE_SIZE_WIDTH + CACHE_TABLE_HASH_WIDTH;
    ++contents.table_files;
  }
  // Only the number of files is kept; the names, sizes and hashes are skipped.
  return contents;
}

}  // namespace pack
