// What the packer reads from Windows programs and DLLs (PE images): machine, kind, subsystem,
// the DLLs named by the import and delay-load import tables, the exported names, and the
// resources --list reports (an icon, the manifest).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// IMAGE_FILE_MACHINE_* and IMAGE_SUBSYSTEM_* values the checks name.
constexpr std::uint16_t pe_machine_amd64 = 0x8664;
constexpr std::uint16_t pe_machine_i386 = 0x014C;
constexpr std::uint16_t pe_subsystem_gui = 2;
constexpr std::uint16_t pe_subsystem_console = 3;
// Indices into the optional header's data directories that the packer reads or writes.
constexpr std::uint32_t pe_directory_export = 0;
constexpr std::uint32_t pe_directory_import = 1;
constexpr std::uint32_t pe_directory_resource = 2;
constexpr std::uint32_t pe_directory_certificate = 4;
constexpr std::uint32_t pe_directory_relocation = 5;
constexpr std::uint32_t pe_directory_delay_import = 13;
// The resource types a launcher carries (RT_*).
constexpr std::uint16_t pe_resource_icon = 3;
constexpr std::uint16_t pe_resource_group_icon = 14;
constexpr std::uint16_t pe_resource_version = 16;
constexpr std::uint16_t pe_resource_manifest = 24;

// A section of an image, as its section table gives it.
struct pe_section {
  std::string name;  // up to 8 bytes, without the padding NULs
  std::uint32_t virtual_address = 0, virtual_size = 0, raw_size = 0, raw_offset = 0;
};

struct pe_image {
  std::uint16_t machine = 0;
  bool dll = false;  // IMAGE_FILE_DLL: a library, not a program
  std::uint16_t subsystem = 0;
  std::vector<std::string> imports;        // DLL names of the import table, in its order
  std::vector<std::string> delay_imports;  // DLL names of the delay-load import table
  std::vector<std::string> exports;        // names of the export table (no ordinal-only exports)
  bool icon = false;                       // an RT_GROUP_ICON resource is there
  std::string manifest;                    // the first RT_MANIFEST resource's bytes, or empty
  std::vector<pe_section> sections;        // in the section table's order
};

// Reads the image in src[0..size) (a whole file as it lies on disk). Every offset, count and
// length it takes from the bytes is checked against size before it is used, so any input
// either reads or fails. Memory is bounded too: the names of all tables together take at most
// 32 MiB, a larger total being damage. Throws pack_error with the first damage found (the
// message names no file; the caller says which one it was).
pe_image pe_read(const unsigned char *src, std::size_t size);

// Whether the bytes begin like an image ("MZ"): enough to tell a program or DLL from data.
bool pe_looks_like(const unsigned char *src, std::size_t size);

// "x86-64", "x86", or the machine number in hex.
std::string pe_machine_name(std::uint16_t machine);

}  // namespace pack
