// Reading a payload back: finding it in a payload file or a built executable, decoding its
// frame and walking its records.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace pack {

struct listed_entry {
  std::u16string name;
  std::uint64_t size = 0;
};

// A packed file that is a program or DLL ("MZ" first), with its bytes, for --list's imports.
struct listed_module {
  std::size_t index = 0;  // among the entries, the main program being 0
  std::vector<unsigned char> bytes;
};

struct payload_listing {
  std::vector<listed_entry> entries;
  std::vector<listed_module> modules;
  std::uint64_t stream_size = 0;   // decoded bytes up to and including the end marker
  std::uint64_t frame_size = 0;    // compressed frame F
  std::uint64_t payload_size = 0;  // header, frame, fill and trailer
};

// Where the payload lies in bytes: a payload file (starting "QEW") is one throughout; in a
// launcher it is what its payload section names (pack/payload_section.h). Throws pack_error
// when bytes are neither, or the section is damaged.
struct payload_place {
  std::size_t offset = 0;
  std::uint64_t length = 0;
};
payload_place payload_find(const std::vector<unsigned char> &bytes);

// Decodes the payload at place in bytes and checks every rule of its layout and archive
// stream. Throws pack_error describing the first damage found.
payload_listing payload_list(const std::vector<unsigned char> &bytes, payload_place place);

// Reads a file (path in UTF-8), finds and lists its payload, and prints one "size name" line per entry and
// the totals. Throws pack_error afterwards, naming the first one, when a name is one the
// launcher refuses to extract (see name_problem): such a payload is unsafe and cannot run.
// Returns the listing, modules included.
payload_listing payload_list_file(const std::string &path, std::ostream &out);

// For a launcher image: "icon: yes" or "icon: none", and the manifest's execution level, active
// code page and long-path setting, one line each.
void launcher_settings_show(const std::vector<unsigned char> &launcher, std::ostream &out);

// For each packed module, the DLLs it imports (or delay-loads) that are not packed where
// Windows looks for them, marking those that are not system DLLs either; a module that cannot
// be read says so.
void modules_imports_show(const payload_listing &listing, std::ostream &out);

}  // namespace pack
