// The fuzz targets without libFuzzer: runs a target's entry on every file of the folders (or
// the files) given, in name order, one line each, so the ordinary host build replays the inputs
// that once failed (fuzz/regressions/TARGET) as a test. A failure ends the process as it would
// under the fuzzer (an abort, a sanitizer's report in a sanitized build), and so does an input
// that takes more memory than a bounded parser needs: the address space is limited to 1 GiB,
// where an allocation beyond fails (std::bad_alloc, which no target catches).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tests/common/address_sanitizer.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  if (!address_sanitizer_built) {
    const rlim_t limit = rlim_t{1} << 30;
    const struct rlimit address_space = {limit, limit};
    if (setrlimit(RLIMIT_AS, &address_space) != 0) {
      std::perror("replay: setrlimit");
      return 2;
    }
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const fs::directory_entry &e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else if (fs::is_regular_file(argv[i])) {
      inputs.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "replay: %s: no such file or folder\n", argv[i]);
      return 2;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path &input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("replay: %s (%zu bytes)\n", input.filename().string().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
  }
  std::printf("replay: %zu inputs, none failed\n", inputs.size());
  return 0;
}
