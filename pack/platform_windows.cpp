// The packer's system calls on Windows: the command line, the environment and file names are
// UTF-16, converted to and from the UTF-8 the rest of the packer works in; descriptors are the C
// runtime's, opened in binary mode.
#include "pack/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <random>
#include <streambuf>
#include <sys/stat.h>
#include <vector>
#include <windows.h>
#include <shellapi.h>

namespace pack {

namespace fs = std::filesystem;

namespace {

std::string utf8_from_wide(const wchar_t *text, std::size_t length) {
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide_from_utf8(const char *text, std::size_t length) {
  if (length == 0) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size);
  return out;
}

// The system's text for an error code, on one line.
std::string system_message(DWORD code) {
  wchar_t *text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string message = text ? utf8_from_wide(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

// Six characters of a name no other run picks: the file or directory is made only if new, so
// a clash costs another try, never someone else's file.
std::wstring unique_suffix() {
  static std::random_device source;
  static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  std::wstring suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(digits[source() % 36]);
  return suffix;
}

// std::cout's and std::cerr's buffer: what is written goes out at every line's end and every
// flush, to a console as UTF-16 through WriteConsoleW (so that a name shows right whatever the
// console's code page), to a file or pipe as the UTF-8 bytes, unchanged (no CR added).
class handle_buffer : public std::streambuf {
 public:
  explicit handle_buffer(DWORD which) : handle_(GetStdHandle(which)) {
    DWORD mode;
    console_ = handle_ && handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

  std::streamsize xsputn(const char *data, std::streamsize size) override {
    pending_.append(data, static_cast<std::size_t>(size));
    if (std::memchr(data, '\n', static_cast<std::size_t>(size))) send();
    return size;
  }

  int sync() override {
    send();
    return 0;
  }

 private:
  void send() {
    if (!console_) {
      DWORD written;
      if (!pending_.empty()) WriteFile(handle_, pending_.data(), static_cast<DWORD>(pending_.size()), &written, nullptr);
      pending_.clear();
      return;
    }
    // A character whose bytes are not all written yet waits for the rest.
    std::size_t whole = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      unsigned char byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((byte & 0xC0) != 0x80) {
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) whole = pending_.size() - back;
        break;
      }
    }
    std::wstring wide = wide_from_utf8(pending_.data(), whole);
    DWORD written;
    if (!wide.empty()) WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    pending_.erase(0, whole);
  }

  HANDLE handle_;
  bool console_ = false;
  std::string pending_;
};

void (*interrupt_note)(int) = nullptr;

// Runs on a thread of its own. Ctrl+C and Ctrl+Break: noted, and the packer goes on to its next
// check. Closing the console, logoff and shutdown end the process as soon as the handler
// returns, so it does not: the main thread cleans up and ends the process (Windows allows 5 s).
BOOL WINAPI console_event(DWORD event) {
  interrupt_note(static_cast<int>(event) + 1);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

char **arguments_utf8(int *argc, char **argv) {
  static std::vector<std::string> arguments;
  static std::vector<char *> pointers;
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return argv;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i], std::wcslen(wide[i])));
  LocalFree(wide);
  for (std::string &argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = count;
  return pointers.data();
}

std::optional<std::string> environment_utf8(const char *name) {
  std::wstring wide_name(name, name + std::strlen(name));
  const wchar_t *value = _wgetenv(wide_name.c_str());
  if (!value) return std::nullopt;
  return utf8_from_wide(value, std::wcslen(value));
}

void output_streams_init() {
  // Never freed: the streams are flushed once more after main has returned.
  std::cout.rdbuf(new handle_buffer(STD_OUTPUT_HANDLE));
  std::cerr.rdbuf(new handle_buffer(STD_ERROR_HANDLE));
}

bool stderr_terminal() {
  // Not _isatty, which holds the NUL device for a terminal too.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

std::optional<file_state> file_state_read(const fs::path &path, std::string *why) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) {
    if (why) *why = system_message(GetLastError());
    return std::nullopt;
  }
  // The attributes of a link are the link's own; its target's need a handle, which opening the
  // link gives. Links are rare in an application, and an open costs more than the look.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION target;
    const bool read = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &target);
    const DWORD code = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!read) {
      if (why) *why = system_message(code);
      return std::nullopt;
    }
    info.nFileSizeHigh = target.nFileSizeHigh;
    info.nFileSizeLow = target.nFileSizeLow;
    info.ftLastWriteTime = target.ftLastWriteTime;
    info.ftCreationTime = target.ftCreationTime;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%lu:%lu %lu:%lu %lu:%lu", info.nFileSizeHigh, info.nFileSizeLow,
                info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime,
                info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
  return file_state{(static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, text};
}

fs::path self_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

unsigned processor_count() {
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : 1;
}

char16_t unit_upper(char16_t unit) {
  wchar_t in = static_cast<wchar_t>(unit), out = in;
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0);
  return static_cast<char16_t>(out);
}

int descriptor_open(const fs::path &path, open_mode mode) {
  if (mode == open_mode::read) return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  return _wopen(path.c_str(),
                _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (mode == open_mode::write_new ? _O_EXCL : _O_TRUNC),
                _S_IREAD | _S_IWRITE);
}

long long descriptor_seek(int fd, long long offset, int whence) {
  return _lseeki64(fd, offset, whence == 0 ? SEEK_SET : SEEK_END);
}

int unique_file_create(const fs::path &base, fs::path *made, std::string *why) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = base.native() + unique_suffix();
    int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      *made = path;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  *why = std::strerror(errno);
  return -1;
}

bool file_replace(const fs::path &from, const fs::path &to, bool, std::string *why) {
  // Write-through: the rename is on disk when the call returns, as the file's bytes are.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  *why = system_message(GetLastError());
  return false;
}

bool unique_dir_create(const fs::path &base, fs::path *made, std::string *why) {
  // The directory takes the access list its parent passes on, as the files below it do.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = base.native() + unique_suffix();
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      *made = path;
      return true;
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  *why = system_message(error);
  return false;
}

bool dir_rename_new(const fs::path &from, const fs::path &to, std::string *why) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at to.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  *why = system_message(GetLastError());
  return false;
}

void interrupts_catch(void (*note)(int)) {
  interrupt_note = note;
  SetConsoleCtrlHandler(console_event, TRUE);
}

void interrupted_exit(int) {
  std::cout.flush();
  std::cerr.flush();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace pack
