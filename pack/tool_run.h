// Running the Windows tools (assembler, resource compiler, linker).
#pragma once
#include <string>
#include <vector>

namespace pack {

// Runs a program (looked up in PATH when the name has no slash) with its output captured.
// On failure throws pack_error with the tool's output followed by one line naming what failed.
void tool_run(const std::vector<std::string> &argv, const std::string &what);

}  // namespace pack
