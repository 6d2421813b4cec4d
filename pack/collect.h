// Collecting what the user gives (an application directory, files and directories added under
// names of their own, a list of them) into the ordered list of archive entries.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pack {

struct entry {
  std::filesystem::path source;  // the file to read, as the user named it (links are followed)
  std::u16string name;           // archive name: relative path, backslash separators
  std::string display;           // the same relative path in UTF-8 with '/', for messages
  std::uint64_t size = 0;        // size when collected; packing insists it has not changed
  std::string state;             // its state when collected (platform.h), which --stamp records
};

// One thing to pack: a file, placed at dest, or a directory, whose tree is placed below dest
// ("" for the top of the archive). dest is a relative archive path with '/' or '\' separators.
struct input {
  std::filesystem::path source;
  std::string dest;
  std::string origin;  // where it was given, for messages ("--add", "list.txt:3"); "" for APP_DIR
};

// "SRC[=DEST]" as --add and a --file-list line give it: split at the last '=' (so a source
// whose name holds '=' is written "SRC="). Without DEST (or with an empty one) a file goes to
// the top under its own name and a directory's tree below its own name; DEST "." is the top.
// Throws pack_error, naming origin, for a DEST that leaves the archive (absolute, or "..").
input input_parse(const std::string &text, const std::string &origin);

// The lines of a --file-list file, each "SRC=DEST" as input_parse takes it (a relative SRC is
// relative to the list's own folder); empty lines and lines starting with '#' are skipped.
// Every bad line is reported, each with its line number.
std::vector<input> inputs_read(const std::filesystem::path &list);

// Every file the inputs give, the main program (main_name, an archive path, a .dll or an .exe)
// first and the rest ordered by their UTF-16 names, so the order does not depend on the file
// system. When main_named is false (main_name is the default, main.dll) and there is no such
// file, the one .exe at the top is the main program. Symbolic links below a directory are
// followed when they stay inside it; empty directories contribute nothing. Everything the
// launcher could not reproduce on Windows is refused, every such file in one run (messages
// name files by their path as the user gave it), as one pack_error. With open_check, each file
// is opened once, so that one that cannot be read is refused now rather than half-way through
// compressing; without, only looked at (--stamp, which opens them only when it packs).
std::vector<entry> entries_collect(const std::vector<input> &inputs, const std::string &main_name, bool main_named,
                                   bool open_check = true);

// Opens every entry's file once, as entries_collect does with open_check; every one that cannot
// be read is reported, in one pack_error.
void entries_open_check(const std::vector<entry> &entries);

// Length of the archive stream the entries make: records plus the end marker.
std::uint64_t entries_stream_size(const std::vector<entry> &entries);

}  // namespace pack
