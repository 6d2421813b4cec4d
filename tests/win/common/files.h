// Files seen from the Windows tests: whole files read and written by absolute wide path (through
// the extended-length form, so paths beyond MAX_PATH work as on real Windows), existence, and
// the CRC-32 text the fixture scripts write.
#pragma once
#include <string>

// The file's bytes, or "<unreadable>" when it cannot be opened.
std::string file_read(const std::wstring &path);
// Creates or replaces the file with bytes; false when it cannot be written.
bool file_write(const std::wstring &path, const std::string &bytes);
bool file_exists(const std::wstring &path);
// CRC-32 of bytes as 8 lowercase hex digits.
std::string crc32_text(const std::string &bytes);
