// Outputs that appear only when complete, in folders made for them when missing.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The folders that outputs are written into, made where missing, and removed again when the
// pack fails: a pack leaves behind nothing it made but its finished outputs. Declared before the
// outputs it serves, so that it outlives them and finds its folders emptied of their temporary
// files.
class output_dirs {
 public:
  output_dirs() = default;
  // Unless keep() was called, removes the folders make() made, deepest first, each only if it is
  // still an empty folder.
  ~output_dirs();
  output_dirs(const output_dirs &) = delete;
  output_dirs &operator=(const output_dirs &) = delete;
  // Makes the folder that target lies in, with every missing one above it; option names the
  // output in messages ("-o", say). A pack_error when one cannot be made.
  void make(const std::filesystem::path &target, const std::string &option);
  // Every output is in place: the folders made stay.
  void keep() { kept_ = true; }

 private:
  std::vector<std::filesystem::path> made_;  // in the order made, so each lies below those before it
  bool kept_ = false;
};

}  // namespace pack
