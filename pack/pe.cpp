// A small, bounded reader of PE images (PE32 and PE32+), enough for the packer's checks and
// --list. Written here rather than reading `x86_64-w64-mingw32-objdump -p`: the objdump of
// Debian 12 (binutils 2.40) prints no delay-load import table at all and no resource data,
// its report is laid out for people and changes between versions, and the files it would be
// run on are the user's, untrusted input that this reader handles within checked bounds.
#include "pack/pe.h"

#include <algorithm>
#include <cstdio>

#include "pack/error.h"
#include "pack/format.h"

namespace pack {

namespace {

// Names longer than this are taken as damage: a DLL name is a file name, and even long C++
// names stay far below it.
constexpr std::size_t name_max = 4096;
// No real image has more import descriptors or exported names; a larger count is damage, and
// the cap keeps a crafted file from making the reader loop for long.
constexpr std::size_t table_max = 1 << 16;
// All the names one image's tables give (imports, delay-load imports and exports together). The
// caps above allow three tables of 65,536 names of 4,096 bytes, about 800 MB read from a file
// of a few MB whose entries all name one string; the names of real images take a few MB at
// most. So an image's names take at most this much memory, whatever their tables say.
constexpr std::size_t names_budget = std::size_t{32} << 20;

struct section {
  std::uint32_t virtual_address, raw_size, raw_offset;
};

class reader {
 public:
  reader(const unsigned char *src, std::size_t size) : src_(src), size_(size) {}

  std::uint64_t get(std::uint64_t offset, int width) const {
    if (offset > size_ || static_cast<std::uint64_t>(width) > size_ - offset)
      fail("an offset or size points past the end of the file");
    return format::le_get(src_ + offset, width);
  }
  std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(get(offset, 2)); }
  std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(get(offset, 4)); }

  // The file offset of the byte at rva: in the headers, or in the raw data of the section that
  // holds it. Bytes a section has only in memory (beyond its raw data) are not in the file.
  // An offset past the end of the file (headers or raw data the file claims but lacks) is
  // damage too: callers measure what follows it against the file's size.
  std::uint64_t offset_of(std::uint32_t rva) const {
    std::uint64_t offset = UINT64_MAX;
    if (rva < headers_size_) {
      offset = rva;
    } else {
      // The first section in the table whose raw data holds rva: among those starting at or
      // before rva (a prefix, the starts ascending), the first whose end lies past it, which is
      // where the running maximum of the ends first passes rva.
      auto starting = std::upper_bound(sections_.begin(), sections_.end(), rva,
                                       [](std::uint32_t at, const section &s) { return at < s.virtual_address; });
      auto ending = std::upper_bound(ends_max_.begin(), ends_max_.end(), std::uint64_t{rva});
      const std::size_t first = static_cast<std::size_t>(ending - ends_max_.begin());
      if (first < static_cast<std::size_t>(starting - sections_.begin())) {
        const section &s = sections_[first];
        offset = static_cast<std::uint64_t>(s.raw_offset) + (rva - s.virtual_address);
      }
    }
    if (offset == UINT64_MAX) fail("an address (RVA 0x" + hex(rva) + ") lies outside every section's data");
    if (offset > size_) fail("an offset or size points past the end of the file");
    return offset;
  }

  // The NUL-terminated text at rva, charged to the image's names budget.
  std::string text_at(std::uint32_t rva) {
    const std::uint64_t at = offset_of(rva);
    std::uint64_t end = at;
    for (; end < size_ && src_[end] != '\0'; ++end)
      if (end - at == name_max) fail("a name is longer than " + std::to_string(name_max) + " bytes");
    if (end >= size_) fail("a name runs past the end of the file");
    const std::size_t length = static_cast<std::size_t>(end - at);
    if (length > names_left_)
      fail("its tables name more than " + std::to_string(names_budget >> 20) + " MiB of names together");
    names_left_ -= length;
    return std::string(reinterpret_cast<const char *>(src_ + at), length);
  }

  [[noreturn]] static void fail(const std::string &why) { throw pack_error(why); }

  static std::string hex(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
  }

  std::size_t size() const { return size_; }
  const unsigned char *src() const { return src_; }
  // The section table, once read: sections_index must follow before offset_of is called.
  std::uint32_t headers_size_ = 0;
  std::vector<section> sections_;

  // Makes offset_of a binary search. Linkers write sections in ascending order of address, and
  // Windows loads no image whose sections are not; for any other table a lookup would scan
  // every section, and 65,535 sections under 196,605 table entries made a file of 4 MB take
  // seconds to read.
  void sections_index() {
    std::uint64_t end_max = 0;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      if (i > 0 && sections_[i].virtual_address < sections_[i - 1].virtual_address)
        fail("its sections are not in ascending order of address");
      end_max = std::max(end_max, std::uint64_t{sections_[i].virtual_address} + sections_[i].raw_size);
      ends_max_.push_back(end_max);
    }
  }

 private:
  const unsigned char *src_;
  std::size_t size_;
  std::size_t names_left_ = names_budget;  // what text_at may still return, in bytes
  std::vector<std::uint64_t> ends_max_;     // the largest section end up to each section (sections_index)
};

struct directory {
  std::uint32_t rva = 0;
};

// DLL names of the import table: 20-byte descriptors up to the one with no name.
std::vector<std::string> imports_read(reader &r, directory d) {
  std::vector<std::string> names;
  if (d.rva == 0) return names;
  for (std::uint64_t i = 0;; ++i) {
    if (i == table_max) reader::fail("the import table does not end");
    std::uint64_t descriptor = r.offset_of(static_cast<std::uint32_t>(d.rva + 20 * i));
    std::uint32_t name = r.u32(descriptor + 12);
    if (name == 0) break;
    names.push_back(r.text_at(name));
  }
  return names;
}

// DLL names of the delay-load table: 32-byte descriptors up to the one with no name. Old
// descriptors (attribute bit 0 clear) hold addresses, not RVAs.
std::vector<std::string> delay_imports_read(reader &r, directory d, std::uint64_t image_base) {
  std::vector<std::string> names;
  if (d.rva == 0) return names;
  for (std::uint64_t i = 0;; ++i) {
    if (i == table_max) reader::fail("the delay-load import table does not end");
    std::uint64_t descriptor = r.offset_of(static_cast<std::uint32_t>(d.rva + 32 * i));
    std::uint32_t attributes = r.u32(descriptor);
    std::uint64_t name = r.u32(descriptor + 4);
    if (name == 0) break;
    if ((attributes & 1) == 0) {
      if (name < image_base || name - image_base > UINT32_MAX)
        reader::fail("a delay-load descriptor names an address outside the image");
      name -= image_base;
    }
    names.push_back(r.text_at(static_cast<std::uint32_t>(name)));
  }
  return names;
}

std::vector<std::string> exports_read(reader &r, directory d) {
  std::vector<std::string> names;
  if (d.rva == 0) return names;
  std::uint64_t table = r.offset_of(d.rva);
  std::uint32_t count = r.u32(table + 24);
  std::uint32_t name_pointers = r.u32(table + 32);
  if (count > table_max) reader::fail("the export table names more than " + std::to_string(table_max) + " functions");
  for (std::uint32_t i = 0; i < count; ++i)
    names.push_back(r.text_at(r.u32(r.offset_of(static_cast<std::uint32_t>(name_pointers + 4ull * i)))));
  return names;
}

// One level of the resource tree: the entry with id, as (offset from the tree's start, whether
// it is a subdirectory), or offset npos when there is none. Entries with names come first and
// are skipped.
struct resource_entry {
  std::uint64_t offset = UINT64_MAX;
  bool subdirectory = false;
};
resource_entry resource_child(const reader &r, std::uint64_t tree, std::uint64_t level, std::uint32_t id,
                              bool first) {
  std::uint64_t named = r.u16(tree + level + 12), ids = r.u16(tree + level + 14);
  for (std::uint64_t e = first ? 0 : named; e < named + ids; ++e) {
    std::uint64_t entry = tree + level + 16 + 8 * e;
    if (first || r.u32(entry) == id) {
      std::uint32_t target = r.u32(entry + 4);
      return {target & 0x7FFFFFFFu, (target & 0x80000000u) != 0};
    }
  }
  return {};
}

// Whether a resource of type is there, and the bytes of the first one (first name or id, first
// language). The tree has exactly three levels (type, name, language); each step down is
// checked, so a crafted tree cannot loop.
bool resource_read(const reader &r, directory d, std::uint32_t type, std::string *bytes) {
  if (d.rva == 0) return false;
  std::uint64_t tree = r.offset_of(d.rva);
  resource_entry names = resource_child(r, tree, 0, type, false);
  if (names.offset == UINT64_MAX) return false;
  if (!names.subdirectory) reader::fail("the resource tree is damaged");
  if (!bytes) return true;
  resource_entry languages = resource_child(r, tree, names.offset, 0, true);
  if (languages.offset == UINT64_MAX || !languages.subdirectory) reader::fail("the resource tree is damaged");
  resource_entry data = resource_child(r, tree, languages.offset, 0, true);
  if (data.offset == UINT64_MAX || data.subdirectory) reader::fail("the resource tree is damaged");
  std::uint32_t data_rva = r.u32(tree + data.offset), data_size = r.u32(tree + data.offset + 4);
  std::uint64_t at = r.offset_of(data_rva);
  if (data_size > r.size() - at) reader::fail("a resource runs past the end of the file");
  bytes->assign(reinterpret_cast<const char *>(r.src() + at), data_size);
  return true;
}

}  // namespace

bool pe_looks_like(const unsigned char *src, std::size_t size) { return size >= 2 && src[0] == 'M' && src[1] == 'Z'; }

std::string pe_machine_name(std::uint16_t machine) {
  if (machine == pe_machine_amd64) return "x86-64";
  if (machine == pe_machine_i386) return "x86";
  return "machine 0x" + reader::hex(machine);
}

pe_image pe_read(const unsigned char *src, std::size_t size) {
  if (!pe_looks_like(src, size)) reader::fail("it does not start with \"MZ\"");
  reader r(src, size);
  std::uint64_t pe = r.u32(0x3C);
  if (r.u32(pe) != 0x4550) reader::fail("it has no \"PE\" signature where its header points");
  pe_image image;
  std::uint64_t coff = pe + 4;
  image.machine = r.u16(coff);
  std::uint16_t section_count = r.u16(coff + 2);
  std::uint16_t optional_size = r.u16(coff + 16);
  image.dll = (r.u16(coff + 18) & 0x2000) != 0;
  std::uint64_t optional = coff + 20;
  std::uint16_t magic = r.u16(optional);
  if (magic != 0x10B && magic != 0x20B) reader::fail("its optional header is neither PE32 nor PE32+");
  bool plus = magic == 0x20B;
  image.subsystem = r.u16(optional + 68);
  std::uint64_t image_base = plus ? r.get(optional + 24, 8) : r.u32(optional + 28);
  r.headers_size_ = r.u32(optional + 60);
  std::uint32_t directory_count = r.u32(optional + (plus ? 108 : 92));
  std::uint64_t directories = optional + (plus ? 112 : 96);
  auto directory_at = [&](std::uint32_t index) {
    directory d;
    // A directory counts only when the header declares it and has room for it.
    if (index < directory_count && directories + 8 * (index + 1) <= optional + optional_size) {
      d.rva = r.u32(directories + 8 * index);
    }
    return d;
  };
  std::uint64_t table = optional + optional_size;
  for (std::uint16_t i = 0; i < section_count; ++i) {
    std::uint64_t s = table + 40ull * i;
    r.sections_.push_back({r.u32(s + 12), r.u32(s + 16), r.u32(s + 20)});
    pe_section named;
    for (std::uint64_t k = 0; k < 8 && r.get(s + k, 1) != 0; ++k) named.name.push_back(static_cast<char>(r.get(s + k, 1)));
    named.virtual_size = r.u32(s + 8);
    named.virtual_address = r.u32(s + 12);
    named.raw_size = r.u32(s + 16);
    named.raw_offset = r.u32(s + 20);
    image.sections.push_back(named);
  }
  // The headers hold no table, whatever SizeOfHeaders claims beyond the section table.
  std::uint64_t headers_end = table + 40ull * section_count;
  if (r.headers_size_ > headers_end) r.headers_size_ = static_cast<std::uint32_t>(headers_end);
  r.sections_index();

  image.imports = imports_read(r, directory_at(pe_directory_import));
  image.delay_imports = delay_imports_read(r, directory_at(pe_directory_delay_import), image_base);
  image.exports = exports_read(r, directory_at(pe_directory_export));
  directory resources = directory_at(pe_directory_resource);
  image.icon = resource_read(r, resources, pe_resource_group_icon, nullptr);
  resource_read(r, resources, pe_resource_manifest, &image.manifest);
  return image;
}

}  // namespace pack
