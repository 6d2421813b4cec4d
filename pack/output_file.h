// Outputs that appear only when complete.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "pack/file.h"

namespace pack {

// A file written beside its final place under a unique name and renamed over the target by
// commit(), so readers never see a partial file and a failure leaves an older target intact.
class output_file {
 public:
  // option names the output in messages ("-o", say): a directory that takes no new file is
  // reported as that option's problem.
  output_file(std::filesystem::path target, const std::string &option);
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;
  void write(const void *data, std::size_t size);
  void write_at(std::uint64_t offset, const void *data, std::size_t size);
  // Closes, sets mode on Linux (as an executable or not, honouring the umask) and renames.
  void commit(bool executable);

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::optional<file> file_;  // open from the first write until commit
  bool committed_ = false;
};

}  // namespace pack
