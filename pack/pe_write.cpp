// Completes a prebuilt launcher image: checks the image the build linked, fills its payload
// section and adds the resource section behind it.
//
// Why the payload section can be resized after the link: it is the image's last section, in
// the file and in memory, so growing it, or starting its data at the next page, moves nothing
// else; nothing points into it but the
// code's RIP-relative reference to its first byte, which stays where it was; no base
// relocation lies in it and no data directory reaches it (both checked here), so no address in
// the image depends on its size. What the linker derived from it (the image size, the
// initialized-data size, the checksum) is derived again here.
#include "pack/pe_write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/payload_section.h"
#include "pack/error.h"
#include "pack/format.h"
#include "pack/pe.h"

namespace pack {

namespace {

using format::le_get;
using format::le_set;

// The COFF file header's section count, and its characteristics' flags.
constexpr std::size_t file_section_count = 2;
constexpr std::uint16_t file_executable_image = 0x0002;
constexpr std::uint16_t file_dll = 0x2000;
constexpr std::uint16_t optional_magic_pe32_plus = 0x20B;
// Offsets into the PE32+ optional header.
constexpr std::size_t optional_initialized_data = 8;
constexpr std::size_t optional_section_alignment = 32;
constexpr std::size_t optional_file_alignment = 36;
constexpr std::size_t optional_image_size = 56;
constexpr std::size_t optional_headers_size = 60;
constexpr std::size_t optional_checksum = 64;
constexpr std::size_t optional_directory_count = 108;
constexpr std::size_t optional_directories = 112;
// Data directory indices.

constexpr std::size_t section_header_size = 40;
constexpr std::uint32_t section_initialized_data = 0x00000040;
constexpr std::uint32_t section_readable = 0x40000000;
constexpr char resource_section_name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
// Where the payload section's data starts in the file: on a page, whatever the image's file
// alignment. Wine maps a section from the file only when its data starts on a page; any other
// section it reads into memory whole at every start, which for the payload would cost each
// process its size in memory and the time to read it (the child too, which reads only the
// first record). Windows maps images either way. The rest of the image keeps the linker's file
// alignment (512), which spares every launcher the padding of a page per section.
constexpr std::uint64_t payload_data_alignment = 4096;

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

bool power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The prebuilt image's bytes, read only within bounds; a failure names the file and the part
// of it that the file ends in.
class image_reader {
 public:
  image_reader(const std::vector<unsigned char> &bytes, const std::string &name) : bytes_(bytes), name_(name) {}

  [[noreturn]] void fail(const std::string &why) const { throw pack_error(name_ + ": " + why); }

  std::uint64_t get(std::uint64_t offset, int width, const char *where) const {
    if (offset > bytes_.size() || static_cast<std::uint64_t>(width) > bytes_.size() - offset)
      fail(std::string("it ends inside ") + where);
    return le_get(bytes_.data() + offset, width);
  }
  std::uint16_t u16(std::uint64_t offset, const char *where) const {
    return static_cast<std::uint16_t>(get(offset, 2, where));
  }
  std::uint32_t u32(std::uint64_t offset, const char *where) const {
    return static_cast<std::uint32_t>(get(offset, 4, where));
  }

 private:
  const std::vector<unsigned char> &bytes_;
  const std::string &name_;
};

struct section {
  std::string name;  // as the table holds it, up to the first NUL
  std::uint32_t virtual_size, rva, raw_size, raw_offset, characteristics;
};

}  // namespace

pe_prebuilt pe_prebuilt_read(std::vector<unsigned char> bytes, const std::string &name) {
  image_reader r(bytes, name);
  const std::uint64_t size = bytes.size();
  if (size >= 2 && (bytes[0] != 'M' || bytes[1] != 'Z')) r.fail("it is no PE image (it does not start with \"MZ\")");
  std::uint64_t pe = r.u32(0x3C, "its headers");
  if (r.u32(pe, "its headers") != 0x4550) r.fail("it has no \"PE\" signature where its header points");
  const std::uint64_t coff = pe + 4;
  std::uint16_t machine = r.u16(coff, "its headers");
  if (machine != pe_machine_amd64) r.fail("it is no x86-64 image (" + pe_machine_name(machine) + ")");
  const std::uint16_t section_count = r.u16(coff + 2, "its headers");
  const std::uint16_t optional_size = r.u16(coff + 16, "its headers");
  const std::uint16_t characteristics = r.u16(coff + 18, "its headers");
  if (characteristics & file_dll) r.fail("it is a DLL, not a program");
  if (!(characteristics & file_executable_image)) r.fail("it is not marked as an executable image");

  const std::uint64_t optional = coff + 20;
  if (r.u16(optional, "its headers") != optional_magic_pe32_plus) r.fail("it is no PE32+ image");
  if (optional_size < optional_directories) r.fail("its optional header is too short");
  const std::uint32_t section_alignment = r.u32(optional + optional_section_alignment, "its headers");
  const std::uint32_t file_alignment = r.u32(optional + optional_file_alignment, "its headers");
  const std::uint32_t headers_size = r.u32(optional + optional_headers_size, "its headers");
  const std::uint32_t directory_count = r.u32(optional + optional_directory_count, "its headers");
  if (!power_of_two(section_alignment) || !power_of_two(file_alignment))
    r.fail("its section alignment (" + hex(section_alignment) + ") or file alignment (" + hex(file_alignment) +
           ") is no power of two");
  if (file_alignment > section_alignment)
    r.fail("its file alignment (" + hex(file_alignment) + ") does not divide its section alignment (" +
           hex(section_alignment) + ")");
  if (optional_directories + 8ull * directory_count > optional_size)
    r.fail("its optional header is too short for its " + std::to_string(directory_count) + " data directories");
  if (directory_count <= pe_directory_resource) r.fail("its optional header has no entry for a resource directory");
  struct directory {
    std::uint32_t rva = 0, size = 0;
  };
  auto directory_at = [&](std::uint32_t index) {
    directory d;
    if (index < directory_count) {
      d.rva = r.u32(optional + optional_directories + 8 * index, "its headers");
      d.size = r.u32(optional + optional_directories + 8 * index + 4, "its headers");
    }
    return d;
  };

  // The sections: in ascending, non-overlapping order in memory and in the file, their data
  // inside the file.
  const std::uint64_t table = optional + optional_size;
  if (section_count == 0) r.fail("it has no sections");
  if (table + section_header_size * section_count > size) r.fail("it ends inside its section table");
  std::vector<section> sections;
  std::uint64_t memory_end = 0, file_end = 0, first_data = UINT64_MAX;
  for (std::uint16_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table + section_header_size * i;
    section s;
    const char *raw_name = reinterpret_cast<const char *>(bytes.data() + at);
    s.name.assign(raw_name, strnlen(raw_name, 8));
    s.virtual_size = r.u32(at + 8, "its section table");
    s.rva = r.u32(at + 12, "its section table");
    s.raw_size = r.u32(at + 16, "its section table");
    s.raw_offset = r.u32(at + 20, "its section table");
    s.characteristics = r.u32(at + 36, "its section table");
    const std::string shown_name = shown(s.name);
    if (s.rva % section_alignment != 0 || s.rva < memory_end)
      r.fail("its section " + shown_name + " does not follow the one before it in memory, aligned");
    memory_end =
        align_up(static_cast<std::uint64_t>(s.rva) + (s.virtual_size ? s.virtual_size : s.raw_size), section_alignment);
    if (s.raw_size > 0) {
      if (s.raw_offset < file_end)
        r.fail("its section " + shown_name + " does not follow the one before it in the file");
      if (static_cast<std::uint64_t>(s.raw_offset) + s.raw_size > size)
        r.fail("it ends inside the data of its section " + shown_name);
      file_end = static_cast<std::uint64_t>(s.raw_offset) + s.raw_size;
      first_data = std::min<std::uint64_t>(first_data, s.raw_offset);
    }
    sections.push_back(std::move(s));
  }

  if (headers_size > size) r.fail("it ends inside its headers");

  const section &payload = sections.back();
  if (payload.name != PAYLOAD_SECTION_NAME)
    r.fail("its last section is " + shown(payload.name) + ", not " PAYLOAD_SECTION_NAME);
  if (payload.raw_size < PAYLOAD_SECTION_MAGIC_SIZE ||
      std::memcmp(bytes.data() + payload.raw_offset, PAYLOAD_SECTION_MAGIC, PAYLOAD_SECTION_MAGIC_SIZE) != 0)
    r.fail("its " PAYLOAD_SECTION_NAME " section does not start with the payload section's magic");
  if (payload.raw_offset % file_alignment != 0)
    r.fail("its " PAYLOAD_SECTION_NAME " section's data is not aligned to its file alignment");

  // What the packer adds or would break: resources, a signature, data behind the sections.
  if (directory d = directory_at(pe_directory_resource); d.rva != 0 || d.size != 0)
    r.fail("it has a resource directory (the packer writes the resources)");
  if (directory d = directory_at(pe_directory_certificate); d.rva != 0 || d.size != 0)
    r.fail("it has a certificate table (a signed image cannot be completed; sign the finished launcher)");
  if (file_end < size) r.fail("it has " + std::to_string(size - file_end) + " bytes behind its last section");
  for (std::uint32_t index = 0; index < directory_count; ++index) {
    directory d = directory_at(index);
    if (d.rva != 0 && static_cast<std::uint64_t>(d.rva) + d.size > payload.rva)
      r.fail("its data directory " + std::to_string(index) + " reaches into its " PAYLOAD_SECTION_NAME " section");
  }
  // Base relocations: blocks of a page address, the block's size and 16-bit entries (a type in
  // the top 4 bits, type 0 being padding, and the offset in the page).
  if (directory d = directory_at(pe_directory_relocation); d.rva != 0) {
    auto holder = std::find_if(sections.begin(), sections.end(), [&](const section &s) {
      return d.rva >= s.rva &&
             static_cast<std::uint64_t>(d.rva) + d.size <= static_cast<std::uint64_t>(s.rva) + s.raw_size;
    });
    if (holder == sections.end()) r.fail("its base relocation table lies outside its sections' data");
    const std::uint64_t start = holder->raw_offset + static_cast<std::uint64_t>(d.rva - holder->rva);
    for (std::uint64_t block = start; block < start + d.size;) {
      std::uint32_t page = r.u32(block, "its base relocation table");
      std::uint32_t block_size = r.u32(block + 4, "its base relocation table");
      if (block_size < 8 || block_size % 2 != 0 || block + block_size > start + d.size)
        r.fail("its base relocation table is damaged");
      for (std::uint64_t entry = block + 8; entry < block + block_size; entry += 2) {
        std::uint16_t value = r.u16(entry, "its base relocation table");
        if (value >> 12 != 0 && static_cast<std::uint64_t>(page) + (value & 0xFFF) + 8 > payload.rva)
          r.fail("a base relocation lies in its " PAYLOAD_SECTION_NAME " section");
      }
      block += block_size;
    }
  }

  // The new section's header goes behind the last one, into zeros inside the headers.
  const std::uint64_t table_end = table + section_header_size * section_count;
  if (headers_size > first_data) r.fail("its headers overlap its first section's data");
  if (table_end + section_header_size > headers_size ||
      std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(table_end),
                  bytes.begin() + static_cast<std::ptrdiff_t>(table_end + section_header_size),
                  [](unsigned char b) { return b != 0; }))
    r.fail("its headers have no room for one more section header");

  pe_prebuilt image;
  image.file_header = coff;
  image.optional = optional;
  image.section_table = table;
  image.section_count = section_count;
  image.section_alignment = section_alignment;
  image.file_alignment = file_alignment;
  image.payload_rva = payload.rva;
  image.payload_offset = payload.raw_offset;
  image.payload_raw_size = payload.raw_size;
  image.payload_initialized = (payload.characteristics & section_initialized_data) != 0;
  image.bytes = std::move(bytes);
  return image;
}

std::uint64_t pe_payload_data_offset(const pe_prebuilt &image) {
  return align_up(image.payload_offset, std::max<std::uint64_t>(image.file_alignment, payload_data_alignment));
}

void pe_checksum::add(const unsigned char *data, std::size_t size) {
  std::size_t i = 0;
  if (length_ % 2 == 1 && size > 0) sum_ += static_cast<std::uint64_t>(data[i++]) << 8;
  for (; i + 1 < size; i += 2) sum_ += data[i] | static_cast<std::uint64_t>(data[i + 1]) << 8;
  if (i < size) sum_ += data[i];
  length_ += size;
}

std::uint32_t pe_checksum::value(std::uint64_t file_size) const {
  std::uint64_t sum = sum_;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + file_size);
}

pe_launcher_stream::pe_launcher_stream(const pe_prebuilt &image, pe_output out)
    : image_(image), out_(std::move(out)), data_offset_(pe_payload_data_offset(image)) {
  // The prebuilt image up to the payload section's data as it is (its headers are written again
  // by finish), then zeros up to the page the data starts on.
  const std::size_t headers_size = le_get(image.bytes.data() + image.optional + optional_headers_size, 4);
  sections_sum_.add(image.bytes.data() + headers_size, image.payload_offset - headers_size);
  out_(image.bytes.data(), image.payload_offset);
  const std::vector<unsigned char> lead(data_offset_ - image.payload_offset);
  out_(lead.data(), lead.size());
}

void pe_launcher_stream::contents(const void *data, std::size_t size) {
  if (size > UINT32_MAX - contents_size_)
    throw pack_error("the payload section (over " + std::to_string(contents_size_) +
                     " bytes) takes the launcher image past 4 GiB");
  contents_sum_.add(static_cast<const unsigned char *>(data), size);
  out_(data, size);
  contents_size_ += size;
}

void pe_launcher_stream::finish(const std::string &head, const pe_resources_make &resources,
                                const pe_output_at &rewrite) {
  const pe_prebuilt &image = image_;
  const std::uint64_t contents_size = contents_size_;
  auto too_large = [&] {
    return pack_error("the payload section (" + std::to_string(contents_size) +
                      " bytes) takes the launcher image past 4 GiB");
  };
  if (head.size() > contents_size) throw pack_error("the payload section's head is longer than its contents");
  const std::uint64_t file_alignment = image.file_alignment, section_alignment = image.section_alignment;
  const std::uint64_t payload_raw_size = align_up(contents_size, file_alignment);
  // An empty payload section still keeps its address to itself.
  const std::uint64_t resource_rva =
      image.payload_rva + std::max(align_up(contents_size, section_alignment), section_alignment);
  const std::uint64_t resource_offset = data_offset_ + payload_raw_size;
  if (resource_rva > UINT32_MAX || resource_offset > UINT32_MAX) throw too_large();
  const std::string resource_bytes = resources(static_cast<std::uint32_t>(resource_rva));
  if (resource_bytes.empty()) throw pack_error("the launcher's resource section is empty");
  const std::uint64_t resource_raw_size = align_up(resource_bytes.size(), file_alignment);
  const std::uint64_t image_size = align_up(resource_rva + resource_bytes.size(), section_alignment);
  const std::uint64_t file_size = resource_offset + resource_raw_size;
  std::uint64_t initialized_data = le_get(image.bytes.data() + image.optional + optional_initialized_data, 4);
  if (image.payload_initialized) initialized_data = initialized_data - image.payload_raw_size + payload_raw_size;
  initialized_data += resource_raw_size;
  if (image_size > UINT32_MAX || file_size > UINT32_MAX || initialized_data > UINT32_MAX) throw too_large();

  // The rest in file order: the contents' fill, the resources and theirs.
  const auto *resource_data = reinterpret_cast<const unsigned char *>(resource_bytes.data());
  const std::size_t payload_fill = payload_raw_size - contents_size,
                    resource_fill = resource_raw_size - resource_bytes.size();
  const std::vector<unsigned char> zeros(std::max(payload_fill, resource_fill));
  out_(zeros.data(), payload_fill);
  out_(resource_data, resource_bytes.size());
  out_(zeros.data(), resource_fill);

  // The headers, changed; the sections before the payload stay as they are in the prebuilt
  // image, which the checks showed to end where the payload section's data begins.
  const std::size_t headers_size = le_get(image.bytes.data() + image.optional + optional_headers_size, 4);
  std::vector<unsigned char> headers(image.bytes.begin(),
                                     image.bytes.begin() + static_cast<std::ptrdiff_t>(headers_size));
  unsigned char *optional = headers.data() + image.optional;
  le_set(headers.data() + image.file_header + file_section_count, image.section_count + 1u, 2);
  le_set(optional + optional_initialized_data, initialized_data, 4);
  le_set(optional + optional_image_size, image_size, 4);
  le_set(optional + optional_checksum, 0, 4);
  le_set(optional + optional_directories + 8 * pe_directory_resource, resource_rva, 4);
  le_set(optional + optional_directories + 8 * pe_directory_resource + 4, resource_bytes.size(), 4);
  unsigned char *payload_header =
      headers.data() + image.section_table + section_header_size * (image.section_count - 1u);
  le_set(payload_header + 8, contents_size, 4);
  le_set(payload_header + 16, payload_raw_size, 4);
  le_set(payload_header + 20, data_offset_, 4);
  unsigned char *resource_header = payload_header + section_header_size;
  std::memcpy(resource_header, resource_section_name, sizeof resource_section_name);
  le_set(resource_header + 8, resource_bytes.size(), 4);
  le_set(resource_header + 12, resource_rva, 4);
  le_set(resource_header + 16, resource_raw_size, 4);
  le_set(resource_header + 20, resource_offset, 4);
  le_set(resource_header + 36, section_initialized_data | section_readable, 4);

  // The checksum: every piece starts at an even offset, so their sums add up to the file's,
  // whatever order they are taken in. The head replaces zeros, which added nothing.
  pe_checksum checksum;
  checksum.add(headers.data(), headers.size());
  checksum.merge(sections_sum_);
  checksum.merge(contents_sum_);
  pe_checksum head_sum, resources_sum;
  head_sum.add(reinterpret_cast<const unsigned char *>(head.data()), head.size());
  resources_sum.add(resource_data, resource_bytes.size());
  checksum.merge(head_sum);
  checksum.merge(resources_sum);
  le_set(optional + optional_checksum, checksum.value(file_size), 4);

  rewrite(0, headers.data(), headers.size());
  rewrite(data_offset_, head.data(), head.size());
}

}  // namespace pack
