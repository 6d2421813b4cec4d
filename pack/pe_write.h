// The launcher image the packer writes itself: the build links the runtime's launcher image once,
// with an empty payload section last (common/payload_section.h), and the packer completes it for
// each application by filling that section and adding the resources behind it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pack {

// A prebuilt launcher image, checked: what pe_launcher_stream needs of it, and its bytes.
struct pe_prebuilt {
  std::vector<unsigned char> bytes;
  std::size_t file_header = 0;      // file offsets of the COFF file header,
  std::size_t optional = 0;         // the optional header
  std::size_t section_table = 0;    // and the section table
  std::uint16_t section_count = 0;  // the payload section is the last one
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t payload_rva = 0;     // the payload section's address, its raw data's offset
  std::uint32_t payload_offset = 0;  // and size in the prebuilt image
  std::uint32_t payload_raw_size = 0;
  bool payload_initialized = false;  // counted in SizeOfInitializedData
};

// Checks bytes (the whole file) as a prebuilt launcher image: a PE32+ x86-64 program whose
// last section is the payload section (PAYLOAD_SECTION_NAME, its raw data starting with
// PAYLOAD_SECTION_MAGIC) behind everything else in the file and in memory, with sane section
// table and alignments, no resource directory, no certificate table, nothing behind its
// sections, no data directory or base relocation reaching the payload section, and room in the
// headers for one more section header. Every offset is bounded before use. Anything else throws
// pack_error as one line, "NAME: what is wrong", name being how messages show the file.
pe_prebuilt pe_prebuilt_read(std::vector<unsigned char> bytes, const std::string &name);

// Where a completed image's payload section data starts in the file: the prebuilt image's
// offset rounded up to a page. All that a launcher carries besides its payload section and its
// resources lies before it.
std::uint64_t pe_payload_data_offset(const pe_prebuilt &image);

// Makes the resource section's bytes (a resource directory tree and its data) for the RVA the
// section is placed at; must not be empty.
using pe_resources_make = std::function<std::string(std::uint32_t rva)>;
// Takes the output in order, a piece at a time (a file's write, a string's append).
using pe_output = std::function<void(const void *data, std::size_t size)>;
// Writes bytes over what was output at a file offset before (a file's write_at).
using pe_output_at = std::function<void(std::uint64_t offset, const void *data, std::size_t size)>;

// Windows' image checksum (CheckSumMappedFile): the 16-bit one's-complement sum of the file
// taken as little-endian words (an odd last byte as a word of its own), plus the file's length.
// Each instance sums a run of pieces that starts at an even offset of the file, fed in order;
// runs from anywhere in the file merge, since a word's place does not change its sum. The
// checksum field must count as zero.
class pe_checksum {
 public:
  void add(const unsigned char *data, std::size_t size);
  void merge(const pe_checksum &other) { sum_ += other.sum_; }
  std::uint32_t value(std::uint64_t file_size) const;

 private:
  std::uint64_t sum_ = 0;  // words added up without folding: 2^48 of them before it overflows
  std::uint64_t length_ = 0;
};

// A complete launcher image, written in file order while its payload section's contents are
// still being made, so that the contents are never held whole:
//   - the constructor writes the prebuilt image up to the payload section as it is (the headers
//     are written again by finish) and the zeros up to the page its data starts on
//     (pe_payload_data_offset);
//   - contents writes the section's contents as they come (the payload section's head first,
//     as zeros when it is not known yet);
//   - finish writes the zeros that fill the section to the file alignment and the resource
//     section ".rsrc" behind it (initialized, readable data) holding resources(its RVA), then
//     through rewrite the headers, with the section count, image size, initialized-data size,
//     resource directory and checksum set to match, and head over the contents' first bytes.
// The same inputs give the same bytes. Throws pack_error when the contents or the resources
// would take the image past 4 GiB, the resources are empty, or head is longer than the
// contents.
class pe_launcher_stream {
 public:
  pe_launcher_stream(const pe_prebuilt &image, pe_output out);
  void contents(const void *data, std::size_t size);
  void finish(const std::string &head, const pe_resources_make &resources, const pe_output_at &rewrite);

 private:
  const pe_prebuilt &image_;
  pe_output out_;
  std::uint64_t data_offset_;
  std::uint64_t contents_size_ = 0;
  pe_checksum sections_sum_;  // the prebuilt sections before the payload's
  pe_checksum contents_sum_;
};

}  // namespace pack
