// The stamp that lets a build system run the packer at every build (--stamp): a pack is made only
// when something it reads or writes has changed since the pack that wrote the stamp. Everything
// is compared by its state (size and times, platform.h), not its bytes: looking at 20,000 files
// takes a fraction of a second, reading them as long as a pack.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "pack/collect.h"

namespace pack {

// What a pack reads, as the stamp records it.
struct stamp_inputs {
  std::vector<std::string> arguments;           // the command line, which holds every setting
  const std::vector<entry> *entries = nullptr;  // the files packed: each one's source, name and state
  std::vector<std::filesystem::path> files;     // other files read: the packer, its runtime, the icon
  std::vector<std::filesystem::path> dll_path;  // folders whose files a DLL may be collected from
};

// A digest of inputs, taken before a pack: packing adds the DLLs it collects to the entries.
std::string stamp_inputs_digest(const stamp_inputs &inputs);

// The stamp's text: the inputs' digest, and the states of the files a pack writes as they are now.
std::string stamp_text(const std::string &inputs_digest, const std::vector<std::filesystem::path> &outputs);

// Whether stamp holds text: then nothing has changed since it was written.
bool stamp_current(const std::filesystem::path &stamp, const std::string &text);

// Writes text to stamp in one step, its folder made when missing.
void stamp_write(const std::filesystem::path &stamp, const std::string &text);

}  // namespace pack
