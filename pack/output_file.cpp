// Atomically replaced output files.
#include "pack/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/error.h"

namespace pack {

output_file::output_file(std::filesystem::path target, const std::string &option) : target_(std::move(target)) {
  std::filesystem::path dir = target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
  std::string pattern = (dir / ("." + target_.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  // The directory exists (the options were checked), so whatever the error, that directory
  // refuses a new file: no rights, a read-only file system, or one such as /proc, which says
  // "No such file or directory".
  if (fd < 0)
    throw pack_error(option + " " + in_quotes(target_) + " cannot be written: " + in_quotes(dir) +
                     " takes no new files (" + std::strerror(errno) + ")");
  temp_ = pattern;
  // Kept open: the first write goes to this descriptor, so the name mkstemp made is the file
  // written; a tool that writes temp_path() itself replaces it.
  file_.emplace(fd, in_quotes(target_));
}

output_file::~output_file() {
  file_.reset();
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
}

void output_file::write(const void *data, std::size_t size) { file_->write(data, size); }

void output_file::commit(bool executable) {
  file_->close();
  mode_t mask = umask(0);
  umask(mask);
  chmod(temp_.c_str(), (executable ? 0777 : 0666) & ~mask);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw pack_error("cannot create " + in_quotes(target_) + ": " + std::strerror(errno));
  committed_ = true;
}

}  // namespace pack
