// The packer's scratch directory.
#include "pack/scratch_dir.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "pack/error.h"

namespace pack {

scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "stowaway-pack.XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw pack_error("cannot create a temporary directory: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pack
