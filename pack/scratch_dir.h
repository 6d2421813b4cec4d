// A private working directory for one run of the packer.
#pragma once
#include <filesystem>

namespace pack {

// A directory of its own under the system's temporary directory, removed with everything in it
// when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pack
