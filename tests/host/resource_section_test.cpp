// The resource section the packer writes itself: each resource byte for byte what windres
// compiles from a resource script of the same inputs (rc_text), filed under the same type, id and
// language, in a directory tree that leads from the root to every resource inside the section.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <tuple>

#include "pack/error.h"
#include "pack/names.h"
#include "pack/resources.h"
#include "pack/pe.h"
#include "pack/pe_resources.h"
#include "tests/host/support.h"

namespace {

// The resource script windres compiles for the same inputs: the reference the section is
// compared with, written out as a resource script's author would.
std::string rc_wide_literal(const std::string &text) {
  // Printable ASCII stays readable; everything else (quotes and backslashes included) becomes a
  // \x escape of four digits, which windres reads back unit for unit.
  std::optional<std::u16string> units = pack::utf8_to_utf16(text);
  if (!units) throw pack::pack_error("not UTF-8");
  std::string out = "L\"";
  for (char16_t unit : *units) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
      out.push_back(static_cast<char>(unit));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%04x", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out + "\"";
}

std::string rc_quoted_path(const fs::path &path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string rc_text(const pack::build_texts &texts, const fs::path &manifest_path, const fs::path &icon_path) {
  auto numbers = [](const std::string &version) {
    auto v = pack::version_parse(version, "version");
    return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," + std::to_string(v[3]);
  };
  std::vector<std::pair<const char *, const std::string *>> values = {
      {"CompanyName", &texts.company},         {"FileDescription", &texts.description},
      {"FileVersion", &texts.file_version},    {"InternalName", &texts.internal_name},
      {"LegalCopyright", &texts.copyright},    {"OriginalFilename", &texts.original_filename},
      {"ProductName", &texts.product},         {"ProductVersion", &texts.product_version},
  };
  // 24 is RT_MANIFEST; id 1 is the manifest of a process.
  std::string rc = "1 24 " + rc_quoted_path(manifest_path) + "\n\n";
  if (!icon_path.empty()) rc += "1 ICON " + rc_quoted_path(icon_path) + "\n\n";
  // The version resource is language neutral, like the translation it declares.
  rc += "LANGUAGE 0, 0\n1 VERSIONINFO\n";
  rc += "FILEVERSION " + numbers(texts.file_version) + "\n";
  rc += "PRODUCTVERSION " + numbers(texts.product_version) + "\n";
  rc += "FILEFLAGSMASK 0x3f\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n";
  rc += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"000004b0\"\n    BEGIN\n";
  for (const auto &[key, value] : values) rc += "      VALUE \"" + std::string(key) + "\", " + rc_wide_literal(*value) + "\n";
  rc += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x0, 1200\n  END\nEND\n";
  return rc;
}

std::uint32_t le(const std::string &bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

void le_put(std::string &bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
}

struct resource {
  std::uint32_t type, id, language;
  std::string data;
  bool operator<(const resource &o) const { return std::tie(type, id, language) < std::tie(o.type, o.id, o.language); }
  bool operator==(const resource &o) const {
    return std::tie(type, id, language, data) == std::tie(o.type, o.id, o.language, o.data);
  }
};
std::ostream &operator<<(std::ostream &out, const resource &r) {
  out << "{type " << r.type << ", id " << r.id << ", language 0x" << std::hex << r.language << std::dec << ", "
      << r.data.size() << " bytes:";
  for (std::size_t i = 0; i < r.data.size() && i < 64; ++i)
    out << ' ' << std::hex << (static_cast<unsigned char>(r.data[i]) >> 4) << (r.data[i] & 0xF) << std::dec;
  return out << (r.data.size() > 64 ? " ...}" : "}");
}

// The resources of a .res file: a sequence of records, each a RESOURCEHEADER (data size, header
// size, type, name, data version, memory flags, language, version, characteristics) and the
// data, each DWORD-aligned. Types and names here are all ids (0xFFFF, then the id). The first
// record is the empty one that marks a 32-bit .res file.
std::vector<resource> res_read(const std::string &res) {
  std::vector<resource> found;
  for (std::size_t at = 0; at < res.size();) {
    std::uint32_t data_size = le(res, at, 4), header_size = le(res, at + 4, 4);
    if (le(res, at + 8, 2) != 0xFFFF || le(res, at + 12, 2) != 0xFFFF) {
      ADD_FAILURE() << "a record with a named type or name at " << at;
      return found;
    }
    resource r{le(res, at + 10, 2), le(res, at + 14, 2), le(res, at + 22, 2), res.substr(at + header_size, data_size)};
    EXPECT_EQ(header_size, 32u);
    EXPECT_EQ(r.data.size(), data_size) << "data past the end of the file";
    if (at != 0) found.push_back(r);
    at = (at + header_size + data_size + 3) / 4 * 4;
  }
  return found;
}

// The resources of a section at rva, read from its root down the three levels (type, id,
// language) the way Windows reads them, checking on the way what the format requires: ids
// ascending at every level (no names here, which would come first), subdirectories at the first
// two levels and data entries at the third, every table, entry and datum inside the section,
// data entries whose RVAs and sizes stay inside it, and no two pieces overlapping. Bytes no
// piece claims are alignment padding: zeros, fewer than 8 at a time.
std::vector<resource> section_walk(const std::string &section, std::uint32_t rva) {
  std::vector<resource> found;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [start, end) of every part read
  auto claim = [&](std::size_t start, std::size_t size, const char *what) {
    bool inside = start <= section.size() && size <= section.size() - start;
    EXPECT_TRUE(inside) << what << " at " << start << " (" << size << " bytes) is outside the section of "
                        << section.size();
    if (inside) pieces.push_back({start, start + size});
    return inside;
  };
  auto table = [&](std::size_t at, int level, auto &&self, std::uint32_t type, std::uint32_t id) -> void {
    if (!claim(at, 16, "a directory table")) return;
    EXPECT_EQ(le(section, at, 4), 0u) << "characteristics";
    EXPECT_EQ(le(section, at + 4, 4), 0u) << "time stamp: the same inputs must give the same bytes";
    EXPECT_EQ(le(section, at + 12, 2), 0u) << "named entries";
    std::size_t entries = le(section, at + 14, 2);
    if (!claim(at + 16, 8 * entries, "directory entries")) return;
    for (std::size_t e = 0; e < entries; ++e) {
      std::uint32_t key = le(section, at + 16 + 8 * e, 4), target = le(section, at + 20 + 8 * e, 4);
      EXPECT_EQ(key & 0x80000000u, 0u) << "an id entry's key is an id";
      if (e > 0) {
        EXPECT_LT(le(section, at + 16 + 8 * (e - 1), 4), key) << "ids ascending, level " << level;
      }
      bool subdirectory = (target & 0x80000000u) != 0;
      std::size_t offset = target & 0x7FFFFFFFu;
      if (level < 2) {
        EXPECT_TRUE(subdirectory) << "level " << level << " leads to tables";
        if (subdirectory) self(offset, level + 1, self, level == 0 ? key : type, key);
        continue;
      }
      EXPECT_FALSE(subdirectory) << "the language level leads to data entries";
      if (subdirectory || !claim(offset, 16, "a data entry")) continue;
      std::uint32_t data_rva = le(section, offset, 4), size = le(section, offset + 4, 4);
      EXPECT_EQ(le(section, offset + 12, 4), 0u) << "reserved";
      EXPECT_GE(data_rva, rva) << "data before the section";
      EXPECT_EQ(data_rva % 4, 0u) << "data aligned";
      if (data_rva < rva || !claim(data_rva - rva, size, "resource data")) continue;
      found.push_back({type, id, key, section.substr(data_rva - rva, size)});
    }
  };
  table(0, 0, table, 0, 0);
  std::sort(pieces.begin(), pieces.end());
  std::size_t end = 0;
  for (const auto &[start, stop] : pieces) {
    EXPECT_GE(start, end) << "two pieces overlap at " << start;
    if (start > end) {
      EXPECT_LT(start - end, 8u) << "unclaimed bytes at " << end;
      EXPECT_EQ(section.substr(end, start - end), std::string(start - end, '\0')) << "padding at " << end;
    }
    end = std::max(end, stop);
  }
  EXPECT_EQ(end, section.size()) << "the section ends with its last piece";
  return found;
}

// A PE32+ image holding only the section, at rva, named by the resource data directory: what
// the packer's reader (and so --list) sees of a launcher's resources.
std::string image_around(const std::string &section, std::uint32_t rva) {
  std::string image(0x200, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  const std::size_t pe = 0x40, coff = pe + 4, optional = coff + 20, table = optional + 240;
  le_put(image, 0x3C, pe, 4);
  image.replace(pe, 4, std::string("PE\0\0", 4));
  le_put(image, coff, 0x8664, 2);
  le_put(image, coff + 2, 1, 2);    // one section
  le_put(image, coff + 16, 240, 2);  // optional header size
  le_put(image, coff + 18, 0x22, 2);
  le_put(image, optional, 0x20B, 2);
  le_put(image, optional + 60, 0x200, 4);  // headers size
  le_put(image, optional + 68, 3, 2);      // console
  le_put(image, optional + 108, 16, 4);    // data directories
  le_put(image, optional + 112 + 8 * 2, rva, 4);
  le_put(image, optional + 112 + 8 * 2 + 4, section.size(), 4);
  image.replace(table, 8, std::string(".rsrc\0\0\0", 8));
  le_put(image, table + 8, section.size(), 4);
  le_put(image, table + 12, rva, 4);
  le_put(image, table + 16, section.size(), 4);
  le_put(image, table + 20, 0x200, 4);
  return image + section;
}

// An icon file: images of the given (width, height, colors, reserved, planes, bits), each
// holding size bytes that tell it from the others.
struct icon_image {
  unsigned char width, height, colors, reserved;
  std::uint16_t planes, bits;
  std::size_t size;
};
std::string icon_of(const std::vector<icon_image> &images) {
  std::string icon(6 + 16 * images.size(), '\0');
  le_put(icon, 2, 1, 2);
  le_put(icon, 4, images.size(), 2);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const icon_image &m = images[i];
    std::size_t entry = 6 + 16 * i;
    icon[entry] = static_cast<char>(m.width);
    icon[entry + 1] = static_cast<char>(m.height);
    icon[entry + 2] = static_cast<char>(m.colors);
    icon[entry + 3] = static_cast<char>(m.reserved);
    le_put(icon, entry + 4, m.planes, 2);
    le_put(icon, entry + 6, m.bits, 2);
    le_put(icon, entry + 8, m.size, 4);
    le_put(icon, entry + 12, icon.size(), 4);
    icon += bytes_pattern(m.size, static_cast<unsigned>(i + 7));
  }
  return icon;
}

pack::build_texts plain_texts() {
  pack::build_texts t;
  t.company = "Stellwick Labs";
  t.product = "Pellamont";
  t.version = t.file_version = t.product_version = "3.198.0";
  t.description = "Pellamont";
  t.copyright = "(c) Stellwick Labs";
  t.internal_name = "pellamont";
  t.original_filename = "pellamont.exe";
  return t;
}

struct section_case {
  const char *name;
  pack::build_texts texts;
  std::string level;
  bool utf8;
  std::optional<std::string> icon;
  std::uint32_t rva;
};

std::vector<section_case> section_cases() {
  pack::build_texts odd = plain_texts();
  // "\u00a9" then "2024": a unit followed by hex digits; a surrogate pair; quotes, backslashes
  // and control characters, which the script escapes.
  odd.company = "St\xc3\xa9llwick \"Labs\" \\ \xe4\xb8\xad \xc2\xa9" "2024 \xf0\x9f\x98\x80";
  odd.description = "tab\there, line\nthere, \\x41 \\\\ \"\"";
  odd.copyright = "";
  odd.product = "";
  odd.internal_name = std::string("in\0side", 7);  // ends at its NUL, as in windres
  odd.file_version = "65535.0.0.65535";
  odd.product_version = "1";
  odd.original_filename = "\xc3\xa9t\xc3\xa9.exe";
  return {
      {"no icon", plain_texts(), "asInvoker", false, std::nullopt, 0x1000},
      {"an icon of one image", plain_texts(), "requireAdministrator", true, icon_of({{16, 16, 0, 0, 1, 32, 1128}}),
       0x2B000},
      // Fields an .ico may leave 0 (no planes, no bit count) or set oddly (reserved), which the
      // group records as windres does; sizes that leave the data unaligned.
      {"an icon of several images", plain_texts(), "highestAvailable", false,
       icon_of({{0, 0, 0, 0, 1, 32, 41}, {32, 32, 16, 5, 0, 0, 7}, {48, 48, 255, 0, 0, 0, 1}, {1, 2, 3, 4, 7, 9, 13}}),
       0x7FF000},
      {"odd texts", odd, "asInvoker", true, icon_of({{24, 24, 2, 0, 0, 0, 3}, {64, 64, 0, 0, 1, 8, 22}}), 0x3000},
  };
}

std::string file_text(const fs::path &path) {
  std::vector<unsigned char> bytes = file_read(path);
  return std::string(bytes.begin(), bytes.end());
}

class resource_section_test : public scratch_test {};

TEST_F(resource_section_test, resources_are_what_windres_makes_of_the_script) {
  for (const section_case &c : section_cases()) {
    SCOPED_TRACE(c.name);
    std::string manifest = pack::manifest_text(c.level, c.utf8);
    std::string section = pack::resource_section(c.rva, c.texts, manifest, c.icon);

    file_put(dir / "manifest.xml", manifest);
    if (c.icon) file_put(dir / "icon.ico", *c.icon);
    file_put(dir / "resources.rc", rc_text(c.texts, dir / "manifest.xml", c.icon ? dir / "icon.ico" : fs::path()));
    run_result windres = program_run({TEST_WINDRES, "-O", "res", "-o", (dir / "resources.res").string(),
                                      (dir / "resources.rc").string()});
    ASSERT_EQ(windres.code, 0) << windres.err;
    std::vector<resource> want = res_read(file_text(dir / "resources.res"));
    std::sort(want.begin(), want.end());
    // Manifest, version resource, and with an icon its group and each image.
    ASSERT_EQ(want.size(), 2 + (c.icon ? 1 + le(*c.icon, 4, 2) : 0));
    EXPECT_EQ(section_walk(section, c.rva), want);

    // The packer's reader, which --list uses, finds the manifest and whether there is an icon.
    std::string image = image_around(section, c.rva);
    pack::pe_image read = pack::pe_read(reinterpret_cast<const unsigned char *>(image.data()), image.size());
    EXPECT_EQ(read.manifest, manifest);
    EXPECT_EQ(read.icon, c.icon.has_value());
  }
}

TEST_F(resource_section_test, section_is_well_formed_and_placed_only_by_its_rva) {
  for (const section_case &c : section_cases()) {
    SCOPED_TRACE(c.name);
    std::string manifest = pack::manifest_text(c.level, c.utf8);
    std::string section = pack::resource_section(c.rva, c.texts, manifest, c.icon);
    std::vector<resource> found = section_walk(section, c.rva);
    EXPECT_EQ(found.size(), 2 + (c.icon ? 1 + le(*c.icon, 4, 2) : 0));
    EXPECT_EQ(pack::resource_section(c.rva, c.texts, manifest, c.icon), section) << "the same inputs, the same bytes";

    // Elsewhere in the image, only the data entries' RVAs differ, by the distance moved.
    const std::uint32_t moved = 0x5000;
    std::string there = pack::resource_section(c.rva + moved, c.texts, manifest, c.icon);
    ASSERT_EQ(there.size(), section.size());
    std::size_t rvas = 0;
    for (std::size_t at = 0; at + 4 <= section.size(); at += 4) {
      std::uint32_t here_value = le(section, at, 4), there_value = le(there, at, 4);
      if (here_value == there_value) continue;
      EXPECT_EQ(there_value - here_value, moved) << "at " << at;
      ++rvas;
    }
    EXPECT_EQ(rvas, found.size()) << "one RVA per data entry";
    EXPECT_EQ(there.substr(section.size() / 4 * 4), section.substr(section.size() / 4 * 4));
    EXPECT_EQ(section_walk(there, c.rva + moved), found);
  }
}

TEST(resource_section, refuses_what_no_section_can_hold) {
  pack::build_texts long_text = plain_texts();
  long_text.copyright.assign(40000, 'c');
  pack::build_texts bad_version = plain_texts();
  bad_version.product_version = "1.x";
  pack::build_texts bad_utf8 = plain_texts();
  bad_utf8.description = "\xc3(";
  struct {
    pack::build_texts texts;
    std::optional<std::string> icon;
    std::uint32_t rva;
    std::string message;
  } cases[] = {
      {long_text, std::nullopt, 0x1000, "the version texts are too long for a version resource"},
      {bad_version, std::nullopt, 0x1000,
       "--product-version \"1.x\" is not a version: expected up to four dot-separated numbers 0..65535"},
      {bad_utf8, std::nullopt, 0x1000, "FileDescription text is not valid UTF-8"},
      {plain_texts(), std::string("\0\0\1\0\0\0", 6), 0x1000, "the icon is not an icon file: it holds no image"},
      {plain_texts(), std::nullopt, 0xFFFFFF00, "the resources reach past the 4 GiB an image can address"},
  };
  for (const auto &c : cases) {
    try {
      pack::resource_section(c.rva, c.texts, pack::manifest_text("asInvoker", false), c.icon);
      ADD_FAILURE() << "made a section; expected: " << c.message;
    } catch (const pack::pack_error &error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
