// File helpers of the Windows tests.
#include "tests/win/common/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "tests/win/common/crc32.h"
#include "tests/win/common/proc.h"

// Adds the extended-length prefix only when it is absent, so a path already in "\\?\" form is not
// prefixed twice. The prefix takes absolute paths only.
static std::wstring long_form(const std::wstring &path) {
  return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
}

std::string file_read(const std::wstring &path) {
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened gives this marker rather than an empty string, so a missing file
  // never compares equal to an empty one.
  if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool file_write(const std::wstring &path, const std::string &bytes) {
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
  CloseHandle(file);
  // The write counts only when the call succeeded and every byte was written.
  return ok && written == bytes.size();
}

bool file_exists(const std::wstring &path) {
  return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool file_same(const std::wstring &a, const std::wstring &b) {
  BY_HANDLE_FILE_INFORMATION info[2] = {};
  const std::wstring *paths[2] = {&a, &b};
  for (int i = 0; i < 2; i++) {
    // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened as well. The full share mode lets a
    // file that is held open elsewhere still be identified, and only attributes are asked for.
    HANDLE file = CreateFileW(long_form(*paths[i]).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool got = GetFileInformationByHandle(file, &info[i]);
    CloseHandle(file);
    if (!got) return false;
  }
  // The volume serial number together with both halves of the file index identify a file, so
  // "C:\a" and "\\?\C:\a" compare equal.
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

std::vector<std::wstring> dir_entries(const std::wstring &dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  // The "\*" pattern lists everything in dir; dir is used as given, without the extended-length
  // form.
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

std::string crc32_text(const std::string &bytes) {
  char text[9];
  // "%08lx" pads to 8 lowercase hex digits, so a CRC of 0x1a2b gives "00001a2b"; the 9 chars hold
  // them and the NUL.
  snprintf(text, sizeof text, "%08lx",
           crc32_update(0, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
  return text;
}

std::wstring run_dir_sample_make(const std::wstring &scratch) {
  const std::wstring dir = scratch + L"\\onefile_1234_567890_AbCdEfGhIjK";
  // The empty suffix makes the run directory itself first. Parents come before their children,
  // since CreateDirectoryW makes one level only.
  for (const wchar_t *sub : {L"", L"\\lib", L"\\lib\\site", L"\\lib\\site\\pkg", L"\\empty"}) {
    EXPECT_TRUE(CreateDirectoryW((dir + sub).c_str(), nullptr)) << proc_narrow(dir + sub);
  }
  EXPECT_TRUE(file_write(dir + L"\\main.dll", "MZ main"));
  EXPECT_TRUE(file_write(dir + L"\\lib\\runtime.dll", "MZ runtime"));
  EXPECT_TRUE(file_write(dir + L"\\lib\\site\\pkg\\module.pyd", "MZ module"));
  // A name with a space in it, inside the deepest directory.
  EXPECT_TRUE(file_write(dir + L"\\lib\\site\\pkg\\data file.txt", "data"));
  return dir;
}
