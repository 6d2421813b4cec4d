// What the packer writes around the payload: the build texts, the assembly source that
// defines the payload and those texts for the linker, and the manifest and version resource.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pack {

// Texts of the build (UTF-8 as given on the command line).
struct build_texts {
  std::string company;
  std::string product;
  std::string version;
  std::string file_version;
  std::string product_version;
  std::string description;
  std::string copyright;
  std::string internal_name;
  std::string original_filename;
  std::string run_dir;  // the run-directory template (checked by run_dir_problem)
  std::string payload_id;   // {PAYLOAD_ID}: payload_id_of the payload (pack/cache_table.h)
  std::string cache_table;  // the kept run directory's file table, bytes; empty without --cache
};

// "a[.b[.c[.d]]]", each part 0..65535, missing parts 0. Throws pack_error naming option.
std::array<std::uint16_t, 4> version_parse(const std::string &text, const std::string &option);

// The application manifest: the execution level (asInvoker, highestAvailable or
// requireAdministrator), long paths, UTF-8 as the active code page when utf8_code_page is set,
// common controls 6.0 and the supported systems from Vista to 10.
std::string manifest_text(const std::string &execution_level, bool utf8_code_page);

// Why bytes are not an icon file (.ico) that the resource compiler can take, as a clause
// ("it holds no image"), or empty when they are: the header, its image count, and each image's
// size and offset inside the file.
std::string icon_problem(const std::vector<unsigned char> &bytes);

// Resource script with the manifest (from manifest_path), the icon (from icon_path, none when
// empty) and the version resource.
std::string rc_text(const build_texts &texts, const std::filesystem::path &manifest_path,
                    const std::filesystem::path &icon_path);

// GNU as source for x86-64 PE/COFF defining the launcher's payload section
// (common/payload_section.h): its header, the payload (the file at payload_path, by absolute
// path), the kept run directory's file table and the launcher texts.
std::string asm_text(const build_texts &texts, const std::filesystem::path &payload_path, std::uint64_t payload_length);

}  // namespace pack
