// --extract: the files a launcher or payload file carries, written out as a new folder, whole
// or not at all.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace pack {

struct extraction_totals {
  std::size_t files = 0;
  std::uint64_t bytes = 0;  // of file data
};

// Writes the entries of the payload in bytes (a payload file's or a launcher's, as payload_find
// takes them) as the files below dir, which must not exist yet; its missing parents are made.
// Everything is written into a new folder beside dir, which becomes dir only once the whole
// payload has passed payload_walk, so dir appears complete or not at all; after any failure
// nothing made is left, the parents included. Each name passes the launcher's checks
// (listed_entry::problem) before it becomes a path, a backslash in it separating folders, so
// nothing lands outside dir. Memory does not grow with the size of the files. Throws
// pack_error naming the cause.
extraction_totals payload_extract(const std::vector<unsigned char> &bytes, const std::filesystem::path &dir);

}  // namespace pack
