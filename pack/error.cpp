// Names and paths as messages show them.
#include "pack/error.h"

#include "common/text_escape.h"
#include "pack/names.h"

namespace pack {

std::string shown(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point = 0;
    std::size_t length = utf8_sequence(text, at, &code_point);
    char escape[TEXT_ESCAPE_LENGTH];
    if (length == 0) {
      // A byte that is no text (a Linux file name may hold any): its value, so that the line
      // stays valid UTF-8 and says which byte it was.
      out.append(escape, text_escape_write(escape, sizeof escape, static_cast<unsigned char>(text[at])));
      length = 1;
    } else if (text_escape_needed(code_point)) {
      out.append(escape, text_escape_write(escape, sizeof escape, code_point));
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string in_quotes(const std::string &text) { return "\"" + shown(text) + "\""; }

void problem_list::throw_if_any() const {
  if (problems_.empty()) return;
  std::string earlier;
  for (std::size_t i = 0; i + 1 < problems_.size(); ++i) earlier += "stowaway-pack: error: " + problems_[i] + "\n";
  throw pack_error(problems_.back(), earlier);
}

}  // namespace pack
