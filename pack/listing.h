// Reading a payload back: finding it in a payload file or a built executable, decoding its
// frame and walking its records, for --list and --extract.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pack/error.h"

namespace pack {

struct listed_entry {
  std::u16string name;
  std::uint64_t size = 0;
  // Why the launcher refuses this name, met after the names before it (names_check), naming
  // the entry by its number; empty when the launcher writes it.
  std::string problem;
};

struct payload_listing {
  std::vector<listed_entry> entries;
  // The entries that are programs or DLLs ("MZ" first), by index, the main program being 0:
  // their bytes are read again, one at a time, for --list's imports (modules_imports_show).
  std::vector<std::size_t> modules;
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

// What a walk of the archive does with each record, in archive order: record_begin gets its
// entry (name, size, and the name's problem) as soon as they are read, before any of its data;
// record_data its data in pieces of any size as they decode (none for an empty file), valid
// only during the call; record_end follows its last byte. Any of them may throw to stop the walk.
class record_visitor {
 public:
  virtual ~record_visitor() = default;
  virtual void record_begin(const listed_entry &entry, std::size_t index) = 0;
  virtual void record_data(const unsigned char *data, std::size_t size) = 0;
  virtual void record_end() = 0;
};

// Decodes the payload at place in bytes, streaming (memory does not grow with the size of the
// packed files), hands each record to visitor and checks every rule of the layout and archive
// stream: the frame's end and checksum, the fill and the trailer come last, so a walk that
// returns has passed them all. Returns the listing without modules. Throws pack_error
// describing the first damage found; a name the launcher refuses is no damage (see
// listed_entry::problem).
payload_listing payload_walk(const std::vector<unsigned char> &bytes, payload_place place, record_visitor &visitor);

// payload_walk noting which entries are programs or DLLs (payload_listing::modules).
payload_listing payload_list(const std::vector<unsigned char> &bytes, payload_place place);

// The failure of a payload holding a name the launcher refuses, for the problem the walk gave
// it: such a payload is unsafe and cannot run.
pack_error payload_unsafe(const std::string &problem);

// Finds and lists the payload in a file's bytes, and prints one "size name" line per entry and
// the totals. Throws payload_unsafe afterwards, naming the first one, when a name is one the
// launcher refuses to extract (see names_check). Returns the listing.
payload_listing payload_list_show(const std::vector<unsigned char> &bytes, std::ostream &out);

// For a launcher image: "icon: yes" or "icon: none", and the manifest's execution level, active
// code page and long-path setting, one line each.
void launcher_settings_show(const std::vector<unsigned char> &launcher, std::ostream &out);

// For each packed module of listing (payload_list_show of the same bytes), the DLLs it imports
// (or delay-loads) that are not packed where Windows looks for them, marking those that are
// not system DLLs either; a module that cannot be read says so. The payload is decoded again
// and each module held only while its line is made, so memory stays within the largest of
// them (and the reader's bound on one image's names, pe_read), whatever their number.
void modules_imports_show(const std::vector<unsigned char> &bytes, const payload_listing &listing, std::ostream &out);

// "--list": the entries of the payload in a launcher's or payload file's bytes
// (payload_list_show), and for a launcher the run-directory template and payload id behind its
// payload, which launcher it is with its settings (launcher_settings_show), whether it keeps its
// run directory, and what its packed modules import from outside the payload
// (modules_imports_show). Throws pack_error as payload_list_show does.
void listing_show(const std::vector<unsigned char> &bytes, std::ostream &out);

}  // namespace pack
