// Atomically replaced output files, and the folders made for them.
#include "pack/output_file.h"

#include <string>

#include "pack/error.h"
#include "pack/platform.h"

namespace pack {

output_file::output_file(std::filesystem::path target, const std::string &option) : target_(std::move(target)) {
  std::filesystem::path dir = target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
  // ".NAME." and a unique suffix, put together as a path so that any name keeps its characters.
  std::filesystem::path hidden = ".";
  hidden += target_.filename();
  hidden += ".";
  std::string why;
  int fd = unique_file_create(dir / hidden, &temp_, &why);
  // The directory exists (the options were checked and output_dirs made what was missing), so
  // whatever the error, that directory refuses a new file: no rights, a read-only file system,
  // or one such as /proc, which says "No such file or directory".
  if (fd < 0)
    throw pack_error(option + " " + in_quotes(target_) + " cannot be written: " + in_quotes(dir) +
                     " takes no new files (" + why + ")");
  // Kept open: every write goes to this descriptor, so the name just made is the file written.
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

void output_file::write_at(std::uint64_t offset, const void *data, std::size_t size) {
  file_->write_at(offset, data, size);
}

void output_file::commit(bool executable) {
  file_->close();
  std::string why;
  if (!file_replace(temp_, target_, executable, &why)) throw pack_error("cannot create " + in_quotes(target_) + ": " + why);
  committed_ = true;
}

output_dirs::~output_dirs() {
  if (kept_) return;
  for (auto dir = made_.rbegin(); dir != made_.rend(); ++dir) {
    // remove() takes a folder only when it is empty, so one that has got files since stays; and
    // whatever took the folder's place (a file, a link) is not the packer's to remove.
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(*dir, ignored)))
      std::filesystem::remove(*dir, ignored);
  }
}

void output_dirs::make(const std::filesystem::path &target, const std::string &option) {
  std::filesystem::path walked;
  for (const std::filesystem::path &part : target.parent_path()) {
    walked /= part;
    // A root ("/"; on Windows "C:", which names that drive's current folder, "C:\", "\\server\")
    // is there or cannot be made, and the system may refuse to make it either way.
    if (!walked.has_relative_path()) continue;
    std::error_code error;
    if (std::filesystem::is_directory(walked, error)) continue;
    // false without an error when another process has just made the folder.
    if (std::filesystem::create_directory(walked, error)) {
      made_.push_back(walked);
    } else if (error) {
      throw pack_error(option + " " + in_quotes(target) + " cannot be written: the folder " + in_quotes(walked) +
                       " cannot be made (" + error.message() + ")");
    }
  }
}

}  // namespace pack
