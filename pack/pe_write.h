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

// A prebuilt launcher image, checked: what pe_launcher_write needs of it, and its bytes.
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

// Writes the complete launcher image to out: the prebuilt image's headers and sections up to
// the payload section as they are; the payload section holding payload[0..payload_size)
// (virtual size payload_size, its raw data starting on a page, behind zeros, and zero-filled to
// the file alignment); a resource section
// ".rsrc" behind it (initialized, readable data) holding resources(its RVA); the section count,
// image size, initialized-data size and resource directory set to match, and the image checksum
// computed over the result. The same inputs give the same bytes. The payload is written straight
// from the caller's buffer, never copied. Throws pack_error, before anything is written, when
// the payload or the resources would take the image past 4 GiB or the resources are empty.
void pe_launcher_write(const pe_prebuilt &image, const unsigned char *payload, std::size_t payload_size,
                       const pe_resources_make &resources, const pe_output &out);

}  // namespace pack
