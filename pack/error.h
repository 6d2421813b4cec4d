// The packer's failure type, and the one way its messages show a name or path.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

namespace fs = std::filesystem;

// A failure the user can act on; main prints it as one "stowaway-pack: error: ..." line, so
// every name in the message has gone through shown() or in_quotes().
// Lines shown before that one travel in details: the earlier problems of a problem_list.
struct pack_error : std::runtime_error {
  explicit pack_error(const std::string &message, std::string before = {})
      : std::runtime_error(message), details(std::move(before)) {}
  std::string details;
};

// Problems gathered so that one run reports every one of them, not only the first: each is one
// message line. Thrown as one pack_error, the last problem its message and the earlier ones,
// each as an error line of its own, its details (which main prints first).
class problem_list {
 public:
  void add(const std::string &message) { problems_.push_back(message); }
  bool empty() const { return problems_.empty(); }
  // Throws the problems gathered, if there are any.
  void throw_if_any() const;

 private:
  std::vector<std::string> problems_;
};

// Text for messages: a name, path or other text from a file, the file system or the user, on
// one line whatever it holds. UTF-8 stays as it is, except the control characters (U+0000 to
// U+001F, U+007F, U+0080 to U+009F), and every byte that is not part of valid UTF-8, which are
// shown as \xNN (common/text_escape.h): a file named "a\nb.txt" as a\x0ab.txt.
std::string shown(const std::string &text);
// The same in double quotes. (Not "quoted": a std::string argument would find std::quoted.)
std::string in_quotes(const std::string &text);
// A path as the system gives it, in UTF-8 (on Windows converted from UTF-16, backslashes kept).
inline std::string in_quotes(const fs::path &path) { return in_quotes(path.u8string()); }

}  // namespace pack
