// Files seen from the Windows tests: whole files read and written by absolute wide path (through
// the extended-length form, so paths beyond MAX_PATH work as on real Windows), existence, the
// CRC-32 text the fixture scripts write, directory listings, and a sample run directory.
#pragma once
#include <string>
#include <vector>

// The file's bytes, or "<unreadable>" when it cannot be opened.
std::string file_read(const std::wstring &path);
// Creates or replaces the file with bytes; false when it cannot be written.
bool file_write(const std::wstring &path, const std::string &bytes);
bool file_exists(const std::wstring &path);
// Whether a and b (absolute, plain or "\\?\" form) name one file, as the system identifies files
// (volume and file index), whatever the paths spell.
bool file_same(const std::wstring &a, const std::wstring &b);
// Names in a directory, "." and ".." left out; none when it cannot be listed.
std::vector<std::wstring> dir_entries(const std::wstring &dir);
// CRC-32 of bytes as 8 lowercase hex digits.
std::string crc32_text(const std::string &bytes);

// A run directory as extraction leaves it, made below scratch (a fresh directory): files at the
// top, nested directories with files, an empty directory. Returns its path; a part that cannot
// be made fails the test.
std::wstring run_dir_sample_make(const std::wstring &scratch);
