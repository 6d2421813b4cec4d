// Fuzz target "run_dir": the run-directory template check on any text, for a launcher that
// makes a fresh directory every run and for one that keeps it (--cache).
#include <string>

#include "fuzz/fuzz_target.h"
#include "pack/run_dir_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  pack::run_dir_problem(text, false);
  pack::run_dir_problem(text, true);
  return 0;
}
