// The resource section of a launcher image, laid out as the PE format describes it (resource
// directory tables and entries, data entries, data) and filled with the bytes windres compiles
// from the equivalent resource script (the tests compare the two), so that every tool and
// Windows itself read it as they read a linked one.
#include "pack/pe_resources.h"

#include <algorithm>
#include <map>
#include <vector>

#include "pack/error.h"
#include "pack/format.h"
#include "pack/resources.h"
#include "pack/names.h"
#include "pack/pe.h"

namespace pack {

namespace {

// windres files every resource under US English unless the script says otherwise; the version
// resource is language neutral (LANGUAGE 0, 0), as the translation it declares.
constexpr std::uint16_t language_default = 0x0409;
constexpr std::uint16_t language_neutral = 0x0000;

// Type, then id, then language to the resource's bytes: std::map keeps each level in the
// ascending order the directory tables need (there are no named entries, which would go first).
using resource_tree = std::map<std::uint16_t, std::map<std::uint16_t, std::map<std::uint16_t, std::string>>>;

void put16(std::string &out, std::uint32_t value) { format::le_put(out, value, 2); }
void put32(std::string &out, std::uint32_t value) { format::le_put(out, value, 4); }
void pad_to(std::string &out, std::size_t alignment) {
  out.resize((out.size() + alignment - 1) / alignment * alignment, '\0');
}
std::uint32_t get16(const std::string &in, std::size_t at) {
  return static_cast<std::uint32_t>(format::le_get(reinterpret_cast<const unsigned char *>(in.data()) + at, 2));
}
std::uint32_t get32(const std::string &in, std::size_t at) {
  return static_cast<std::uint32_t>(format::le_get(reinterpret_cast<const unsigned char *>(in.data()) + at, 4));
}

// One node of a version resource (VS_VERSIONINFO, StringFileInfo, StringTable, String,
// VarFileInfo, Var): wLength, wValueLength, wType, the key in UTF-16 with its NUL, padding to
// 32 bits, the value, then each child from a 32-bit boundary. wLength counts the padding
// between the parts but not any after the last one; the parent pads before the next child.
std::string version_node(const std::u16string &key, std::uint16_t type, const std::string &value,
                         std::uint16_t value_length, const std::vector<std::string> &children = {}) {
  std::string node(6, '\0');
  for (char16_t unit : key) put16(node, unit);
  put16(node, 0);
  pad_to(node, 4);
  node += value;
  for (const std::string &child : children) {
    pad_to(node, 4);
    node += child;
  }
  if (node.size() > 0xFFFF) throw pack_error("the version texts are too long for a version resource");
  std::string head;
  put16(head, static_cast<std::uint32_t>(node.size()));
  put16(head, value_length);
  put16(head, type);
  return node.replace(0, 6, head);
}

// A String of the StringTable: wType 1 (text), the value in UTF-16 with its NUL, its length
// in words. windres ends a value at its first NUL, and so does this.
std::string version_string(const char *key, const std::string &text) {
  std::optional<std::u16string> units = utf8_to_utf16(text);
  if (!units) throw pack_error(std::string(key) + " text is not valid UTF-8");
  std::u16string value = units->substr(0, units->find(u'\0'));
  value.push_back(u'\0');
  if (value.size() > 0xFFFF) throw pack_error("the version texts are too long for a version resource");
  std::string bytes;
  for (char16_t unit : value) put16(bytes, unit);
  return version_node(std::u16string(key, key + std::char_traits<char>::length(key)), 1, bytes,
                      static_cast<std::uint16_t>(value.size()));
}

std::string version_resource(const build_texts &texts) {
  auto file_version = version_parse(texts.file_version, "--file-version");
  auto product_version = version_parse(texts.product_version, "--product-version");
  // VS_FIXEDFILEINFO: signature, structure version 1.0, the versions as most and least
  // significant halves, flags mask and flags, OS (VOS_NT_WINDOWS32), type (VFT_APP), subtype,
  // and no date.
  std::string fixed;
  put32(fixed, 0xFEEF04BD);
  put32(fixed, 0x00010000);
  put32(fixed, static_cast<std::uint32_t>(file_version[0]) << 16 | file_version[1]);
  put32(fixed, static_cast<std::uint32_t>(file_version[2]) << 16 | file_version[3]);
  put32(fixed, static_cast<std::uint32_t>(product_version[0]) << 16 | product_version[1]);
  put32(fixed, static_cast<std::uint32_t>(product_version[2]) << 16 | product_version[3]);
  put32(fixed, 0x3F);
  put32(fixed, 0);
  put32(fixed, 0x40004);
  put32(fixed, 1);
  put32(fixed, 0);
  put32(fixed, 0);
  put32(fixed, 0);

  // The texts with a String of their own, ordered by its key.
  std::vector<const build_text_row *> rows;
  for (const build_text_row &row : build_text_rows)
    if (row.resource_key) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(), [](const build_text_row *a, const build_text_row *b) {
    return std::string(a->resource_key) < b->resource_key;
  });
  std::vector<std::string> strings;
  for (const build_text_row *row : rows) strings.push_back(version_string(row->resource_key, texts.*row->field));
  // Language neutral (0000), UTF-16 (04b0 is 1200), as the Translation says.
  std::string table = version_node(u"000004b0", 1, "", 0, strings);
  std::string translation;
  put16(translation, 0x0000);
  put16(translation, 1200);
  // A Var's value is binary: wType 0 and its length in bytes.
  std::string var = version_node(u"Translation", 0, translation, 4);
  return version_node(u"VS_VERSION_INFO", 0, fixed, static_cast<std::uint16_t>(fixed.size()),
                      {version_node(u"StringFileInfo", 1, "", 0, {table}), version_node(u"VarFileInfo", 1, "", 0, {var})});
}

// The icon's images as RT_ICON 1..n and the group that names them: GRPICONDIR, then per image
// the .ico's ICONDIRENTRY with the 32-bit file offset replaced by the 16-bit id.
void icon_add(resource_tree &tree, const std::string &icon) {
  std::string problem = icon_problem(std::vector<unsigned char>(icon.begin(), icon.end()));
  if (!problem.empty()) throw pack_error("the icon is not an icon file: " + problem);
  std::uint32_t count = get16(icon, 4);
  std::string group;
  put16(group, 0);
  put16(group, 1);
  put16(group, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    auto width = static_cast<unsigned char>(icon[entry]), height = static_cast<unsigned char>(icon[entry + 1]),
         colors = static_cast<unsigned char>(icon[entry + 2]);
    std::uint32_t planes = get16(icon, entry + 4), bits = get16(icon, entry + 6);
    std::uint32_t size = get32(icon, entry + 8), offset = get32(icon, entry + 12);
    auto id = static_cast<std::uint16_t>(i + 1);
    tree[pe_resource_icon][id][language_default] = icon.substr(offset, size);
    // What windres writes for the fields the file leaves open: the reserved byte 0, no planes
    // as one, and no bit count as the fewest bits that number the colors.
    if (planes == 0) planes = 1;
    if (bits == 0)
      while ((1u << bits) < colors) ++bits;
    group.push_back(static_cast<char>(width));
    group.push_back(static_cast<char>(height));
    group.push_back(static_cast<char>(colors));
    group.push_back('\0');
    put16(group, planes);
    put16(group, bits);
    put32(group, size);
    put16(group, id);
  }
  tree[pe_resource_group_icon][1][language_default] = group;
}

}  // namespace

std::string resource_section(std::uint32_t section_rva, const build_texts &texts, const std::string &manifest,
                             const std::optional<std::string> &icon) {
  resource_tree tree;
  tree[pe_resource_manifest][1][language_default] = manifest;
  if (icon) icon_add(tree, *icon);
  tree[pe_resource_version][1][language_neutral] = version_resource(texts);

  // Tables level by level (types, the ids of each type, the languages of each id), then the
  // data entries, then the data; each offset is known before it is written, since every part
  // is written in the order it is counted.
  auto table_size = [](std::size_t entries) { return 16 + 8 * entries; };
  auto table_head = [](std::string &out, std::size_t entries) {
    // Characteristics, time stamp (0, so the same inputs give the same bytes), version 0.0,
    // no named entries, then the id entries.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries));
  };
  constexpr std::uint32_t subdirectory = 0x80000000u;
  std::string out;
  std::size_t next = table_size(tree.size());
  table_head(out, tree.size());
  for (const auto &[type, ids] : tree) {
    put32(out, type);
    put32(out, subdirectory | static_cast<std::uint32_t>(next));
    next += table_size(ids.size());
  }
  for (const auto &[type, ids] : tree) {
    table_head(out, ids.size());
    for (const auto &[id, languages] : ids) {
      put32(out, id);
      put32(out, subdirectory | static_cast<std::uint32_t>(next));
      next += table_size(languages.size());
    }
  }
  std::vector<const std::string *> data;
  for (const auto &[type, ids] : tree) {
    for (const auto &[id, languages] : ids) {
      table_head(out, languages.size());
      for (const auto &[language, bytes] : languages) {
        put32(out, language);
        put32(out, static_cast<std::uint32_t>(next));
        next += 16;
        data.push_back(&bytes);
      }
    }
  }
  // Data entries: the data's RVA, its size, code page 0, reserved. Tables and entries are
  // multiples of 8 bytes, so the data that follows them starts 8-aligned.
  for (const std::string *bytes : data) {
    if (section_rva + static_cast<std::uint64_t>(next) + bytes->size() > UINT32_MAX)
      throw pack_error("the resources reach past the 4 GiB an image can address");
    put32(out, static_cast<std::uint32_t>(section_rva + next));
    put32(out, static_cast<std::uint32_t>(bytes->size()));
    put32(out, 0);
    put32(out, 0);
    next = (next + bytes->size() + 7) / 8 * 8;
  }
  for (const std::string *bytes : data) {
    pad_to(out, 8);
    out += *bytes;
  }
  return out;
}

}  // namespace pack
