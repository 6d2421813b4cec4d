// The stamp's text: a line that says what it is, and a BLAKE3 digest of one field for each thing
// a pack reads or writes.
#include "pack/stamp.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "pack/file_table.h"
#include "pack/output_file.h"
#include "pack/platform.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

// The stamp's first line; a stamp of another form is never taken for this one.
const char stamp_head[] = "stowaway-pack stamp 1\n";

// Each field ends with a NUL, which no path, name or argument holds, so that no two different
// records run together into the same bytes.
class record {
 public:
  void field(const std::string &text) { hash_.update(text.c_str(), text.size() + 1); }
  void file(const fs::path &path, const std::string &state) {
    field(path.u8string());
    field(state);
  }
  void file(const fs::path &path) {
    std::optional<file_state> state = file_state_read(path);
    file(path, state ? state->text : "absent");
  }
  std::string digest_hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : hash_.digest()) {
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
    return hex;
  }

 private:
  content_hash hash_;
};

}  // namespace

std::string stamp_inputs_digest(const stamp_inputs &inputs) {
  record r;
  r.field("arguments " + std::to_string(inputs.arguments.size()));
  for (const std::string &argument : inputs.arguments) r.field(argument);
  r.field("entries " + std::to_string(inputs.entries->size()));
  for (const entry &e : *inputs.entries) {
    r.field(e.display);
    r.file(e.source, e.state);
  }
  r.field("files " + std::to_string(inputs.files.size()));
  for (const fs::path &path : inputs.files) r.file(path);
  // A DLL is collected from the first folder that holds its name: a file added, removed or
  // changed in any of them may change what is packed.
  for (const fs::path &folder : inputs.dll_path) {
    r.field("folder");
    r.field(folder.u8string());
    std::error_code error;
    std::vector<fs::path> held;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      held.push_back(it->path());
    if (error) r.field("unreadable");
    // In an order of their own: a directory's is the file system's, which may change.
    std::sort(held.begin(), held.end());
    for (const fs::path &path : held) r.file(path);
  }
  return r.digest_hex();
}

std::string stamp_text(const std::string &inputs_digest, const std::vector<fs::path> &outputs) {
  record r;
  r.field(inputs_digest);
  r.field("outputs " + std::to_string(outputs.size()));
  for (const fs::path &path : outputs) r.file(path);
  return stamp_head + r.digest_hex() + "\n";
}

bool stamp_current(const fs::path &stamp, const std::string &text) {
  std::ifstream in(stamp, std::ios::binary);
  return in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text;
}

void stamp_write(const fs::path &stamp, const std::string &text) {
  output_dirs dirs;
  dirs.make(stamp, "--stamp");
  output_file out(stamp, "--stamp");
  out.write(text.data(), text.size());
  out.commit(false);
  dirs.keep();
}

}  // namespace pack
