// The packer's scratch directory.
#include "pack/scratch_dir.h"

#include <string>

#include "pack/error.h"
#include "pack/platform.h"

namespace pack {

scratch_dir::scratch_dir() {
  std::string why;
  // A failure throws, so every constructed object owns a directory; the message carries
  // unique_dir_create's reason.
  if (!unique_dir_create("stowaway-pack.", &path_, &why)) throw pack_error("cannot create a temporary directory: " + why);
}

scratch_dir::~scratch_dir() {
  // The error_code overload keeps the destructor from throwing; anything not removed stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pack
