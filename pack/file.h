// The packer's one file type: a descriptor (POSIX, or the C runtime's on Windows) that closes
// itself, with reads and writes that retry interrupted calls and throw pack_error naming the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/platform.h"

namespace pack {

class file {
 public:
  // Opens path for reading, or creates (or truncates) it for writing with mode 0666 less the
  // umask (on Linux). name is how messages show the file, by default the quoted path.
  static file read_open(const std::filesystem::path &path, std::string name = {});
  static file write_create(const std::filesystem::path &path, std::string name = {});
  // Creates path for writing, failing when anything is at the name already.
  static file new_create(const std::filesystem::path &path, std::string name = {});
  // Takes over an open descriptor.
  file(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  file(file &&other) noexcept;
  file &operator=(file &&other) noexcept;
  file(const file &) = delete;
  file &operator=(const file &) = delete;
  ~file();

  int fd() const { return fd_; }
  // Up to size bytes; 0 at the end of the file.
  std::size_t read_some(void *buffer, std::size_t size);
  // All size bytes.
  void write(const void *data, std::size_t size);
  // All size bytes at offset, over what the file holds there; later writes go on at its end.
  void write_at(std::uint64_t offset, const void *data, std::size_t size);
  // Closes now, so a failed close (a full disk reported late) is an error, not lost.
  void close();

 private:
  static file write_open(const std::filesystem::path &path, std::string name, open_mode mode);
  int fd_ = -1;
  std::string name_;
};

// A whole file's bytes.
std::vector<unsigned char> file_bytes(const std::filesystem::path &path);
// Writes text as the whole of path.
void file_write(const std::filesystem::path &path, const std::string &text);

}  // namespace pack
