// The packer's failure type, and the one way its messages show a path.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace pack {

namespace fs = std::filesystem;

// A failure the user can act on; main prints it as one "stowaway-pack: error: ..." line.
// A failed tool's own output travels in details and is shown before that line.
struct pack_error : std::runtime_error {
  explicit pack_error(const std::string &message, std::string tool_output = {})
      : std::runtime_error(message), details(std::move(tool_output)) {}
  std::string details;
};

// Text for messages: a path in double quotes.
inline std::string quoted(const std::filesystem::path &path) { return "\"" + path.string() + "\""; }

}  // namespace pack
