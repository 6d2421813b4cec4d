// Fuzz target "extract": --extract on any bytes, as a launcher or a payload file, into a new
// folder of a scratch directory that this process makes once: the payload walked and every
// file written, or nothing left at all. After a run, the scratch directory must hold the
// extracted folder or nothing.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "pack/error.h"
#include "pack/extraction.h"

namespace fs = std::filesystem;

namespace {

// The scratch directory, made below the temporary directory at the first input and removed
// when the process ends normally.
struct scratch {
  fs::path root;
  scratch() {
    std::string pattern = (fs::temp_directory_path() / "stowaway-fuzz-extract-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
  ~scratch() {
    std::error_code error;
    fs::remove_all(root, error);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static scratch place;
  const fs::path dir = place.root / "out";
  bool extracted = true;
  try {
    pack::payload_extract(std::vector<unsigned char>(data, data + size), dir);
  } catch (const pack::pack_error &) {
    extracted = false;
  }
  // Whole or nothing: the folder itself after a success, nothing (no hidden folder either)
  // after a refusal.
  std::size_t left = 0;
  for (const fs::directory_entry &e : fs::directory_iterator(place.root)) {
    (void)e;
    ++left;
  }
  if (left != (extracted ? 1u : 0u)) std::abort();
  fs::remove_all(dir);
  return 0;
}
