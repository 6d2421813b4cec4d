// The packer's file type over descriptors (POSIX ones, or the C runtime's on Windows).
#include "pack/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "pack/error.h"
#include "pack/platform.h"

namespace pack {

namespace {

// At most this many bytes a call: Windows' C runtime takes no more than an int's worth.
constexpr std::size_t io_max = std::size_t{1} << 30;

// The packer's two failure texts: "NAME cannot be read: REASON", "cannot write NAME: REASON".
pack_error read_failure(const std::string &name) { return pack_error(name + " cannot be read: " + std::strerror(errno)); }
pack_error write_failure(const std::string &name) { return pack_error("cannot write " + name + ": " + std::strerror(errno)); }

}  // namespace

// The name is quoted before the open, so errno still holds the open's own failure when
// read_failure reads it.
file file::read_open(const std::filesystem::path &path, std::string name) {
  if (name.empty()) name = in_quotes(path);
  int fd = descriptor_open(path, open_mode::read);
  if (fd < 0) throw read_failure(name);
  return file(fd, std::move(name));
}

file file::write_create(const std::filesystem::path &path, std::string name) {
  return write_open(path, std::move(name), open_mode::write);
}

file file::new_create(const std::filesystem::path &path, std::string name) {
  return write_open(path, std::move(name), open_mode::write_new);
}

file file::write_open(const std::filesystem::path &path, std::string name, open_mode mode) {
  if (name.empty()) name = in_quotes(path);
  int fd = descriptor_open(path, mode);
  if (fd < 0) throw write_failure(name);
  return file(fd, std::move(name));
}

// The moved-from file is left with descriptor -1, so its destructor closes nothing and the
// descriptor has exactly one owner.
file::file(file &&other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) { other.fd_ = -1; }

file &file::operator=(file &&other) noexcept {
  // Without this check, a self-move would close fd_ and then keep the descriptor it had just
  // closed.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

file::~file() {
  if (fd_ >= 0) ::close(fd_);
}

// A read interrupted by a signal fails with EINTR and is simply retried; any other failure throws.
// Each call asks for at most io_max bytes.
std::size_t file::read_some(void *buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, std::min<std::size_t>(size, io_max));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw read_failure(name_);
  }
}

// A write may take fewer bytes than asked, so the loop advances past what was taken. For example,
// 3 GiB takes at least three calls of 1 GiB each.
void file::write(const void *data, std::size_t size) {
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t put = ::write(fd_, at, std::min<std::size_t>(size, io_max));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw write_failure(name_);
    at += put;
    size -= static_cast<std::size_t>(put);
  }
}

void file::write_at(std::uint64_t offset, const void *data, std::size_t size) {
  if (descriptor_seek(fd_, static_cast<long long>(offset), 0) < 0) throw write_failure(name_);
  write(data, size);
  if (descriptor_seek(fd_, 0, 2) < 0) throw write_failure(name_);
}

// fd_ is cleared before ::close, so the destructor will not close the descriptor again even when
// this close throws.
void file::close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw write_failure(name_);
}

// Reads in 64 KiB chunks until read_some returns 0. The whole file is held in memory.
std::vector<unsigned char> file_bytes(const std::filesystem::path &path) {
  file in = file::read_open(path);
  std::vector<unsigned char> bytes;
  unsigned char buffer[1 << 16];
  while (std::size_t got = in.read_some(buffer, sizeof buffer)) bytes.insert(bytes.end(), buffer, buffer + got);
  return bytes;
}

// An existing file is truncated. The explicit close makes a late write error throw rather than be
// lost in the destructor.
void file_write(const std::filesystem::path &path, const std::string &text) {
  file out = file::write_create(path);
  out.write(text.data(), text.size());
  out.close();
}

}  // namespace pack
