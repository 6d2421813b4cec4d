// Collecting an application directory into the ordered list of archive entries.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pack {

struct entry {
  std::filesystem::path source;  // the file to read (symbolic links are followed)
  std::u16string name;           // archive name: relative path, backslash separators
  std::string display;           // the same relative path in UTF-8 with '/', for messages
  std::uint64_t size = 0;        // size when collected; packing insists it has not changed
};

// Every file under app_dir, the main program (main_name, a path relative to app_dir, a .dll or
// an .exe) first and the rest ordered by their UTF-16 names, so the order does not depend on the
// file system. When main_named is false (main_name is the default, main.dll) and there is no
// such file, the one .exe at the top of app_dir is the main program. Symbolic links are followed
// when they stay inside app_dir; empty directories contribute nothing. Throws pack_error for
// anything the launcher could not reproduce on Windows.
std::vector<entry> entries_collect(const std::filesystem::path &app_dir, const std::string &main_name,
                                   bool main_named);

// Length of the archive stream the entries make: records plus the end marker.
std::uint64_t entries_stream_size(const std::vector<entry> &entries);

}  // namespace pack
