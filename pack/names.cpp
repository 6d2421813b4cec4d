// Entry-name conversion and the Windows file-name rules that the packer enforces.
#include "pack/names.h"

#include <vector>

#include "pack/platform.h"

namespace pack {

// Decodes by the lead byte's class, which fixes how many continuation bytes follow and the
// smallest code point that length may carry. For example, C3 A9 gives 3 from the lead, then (3 <<
// 6) | 0x29 = 0xE9, which is at least 0x80, so the result is 2. Any other lead, such as a lone
// continuation byte or F8 and above, gives 0.
std::size_t utf8_sequence(const std::string &text, std::size_t at, char32_t *code_point) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  char32_t cp;
  std::size_t extra;
  char32_t min;
  if (lead < 0x80) { cp = lead; extra = 0; min = 0; }
  else if ((lead & 0xE0) == 0xC0) { cp = lead & 0x1F; extra = 1; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { cp = lead & 0x0F; extra = 2; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { cp = lead & 0x07; extra = 3; min = 0x10000; }
  else return 0;
  // Counts the bytes after the lead byte, which is safe because at < text.size(). A sequence cut
  // short by the end of the text gives 0 before any byte beyond the end is read.
  if (text.size() - at - 1 < extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    unsigned char c = static_cast<unsigned char>(text[at + k]);
    // Every continuation byte must have the form 10xxxxxx, or the sequence is stray.
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so it gives 0. The same
  // test rejects surrogate code points and anything past U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return extra + 1;
}

// A single invalid sequence anywhere makes the whole result nullopt, with no partial string. Empty
// text gives an empty string.
std::optional<std::u16string> utf8_to_utf16(const std::string &text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t length = utf8_sequence(text, i, &cp);
    if (length == 0) return std::nullopt;
    // Code points past the BMP become a surrogate pair. For example, U+1F600 becomes 0xF600 after
    // the subtraction, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 +
    // 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(const std::u16string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate needs a low one right after it; the ++i below consumes that second unit.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    // The byte count follows the code point's range. For example, 0x1F600 is at least 0x10000, so
    // it is written as the four bytes F0 9F 98 80.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

// How the packer words each problem of common/entry_name.h.
std::string problem_text(entry_name_problem problem) {
  // An empty string stands for no problem; both callers below pass that on as "can be a file
  // name".
  switch (problem) {
    case ENTRY_NAME_NO_PROBLEM: break;
    case ENTRY_NAME_EMPTY_COMPONENT: return "has an empty component";
    case ENTRY_NAME_DOT_COMPONENT: return "has a '.' or '..' component";
    case ENTRY_NAME_LONG_COMPONENT:
      return "has a component longer than " + std::to_string(ENTRY_NAME_COMPONENT_MAX) + " UTF-16 units";
    case ENTRY_NAME_CONTROL_CHARACTER: return "contains a control character";
    case ENTRY_NAME_FORBIDDEN_CHARACTER:
      return "contains a character Windows forbids in file names (< > : \" / \\ | ? *)";
    case ENTRY_NAME_UNPAIRED_SURROGATE: return "contains half of a UTF-16 surrogate pair";
    case ENTRY_NAME_TRAILING_DOT_OR_BLANK: return "has a component ending in a dot or space";
    case ENTRY_NAME_DEVICE_NAME: return "has a component that is a Windows device name";
  }
  return {};
}

}  // namespace

// Passes the unit count with the pointer, then turns the returned problem into the packer's
// wording.
std::string component_problem(const std::u16string &component) {
  return problem_text(entry_name_component_check(entry_units(component), component.size()));
}

std::string name_problem(const std::u16string &name) {
  return problem_text(entry_name_check(entry_units(name), name.size()));
}

// Works on a copy of the name. Each unit outside D800..DFFF goes through unit_upper, and the
// name's length never changes.
std::u16string name_fold(const std::u16string &name) {
  std::u16string out = name;
  for (char16_t &c : out) {
    // Windows upper-cases each unit on its own; surrogates stay as they are.
    if (c < 0xD800 || c > 0xDFFF) c = unit_upper(c);
  }
  return out;
}

// The number is taken before any check, so a name that clashes still uses one. The folders are
// every prefix before a backslash: "a\b\c.txt" folds to "A\B\C.TXT", which gives the folders "A"
// and "A\B".
std::optional<name_clash> names_check::add(const std::u16string &name) {
  const std::size_t number = count_++;
  const std::u16string folded = name_fold(name);
  std::vector<std::u16string> folders;
  for (std::size_t at = folded.find(u'\\'); at != std::u16string::npos; at = folded.find(u'\\', at + 1))
    folders.push_back(folded.substr(0, at));
  // In the order the launcher fails: the folders are made before the file.
  for (const std::u16string &folder : folders)
    if (auto file = files_.find(folder); file != files_.end())
      return name_clash{name_clash::kind::file_and_folder, file->second, true};
  // The same folded name was already added as a file, so both names would be one file.
  if (auto file = files_.find(folded); file != files_.end()) return name_clash{name_clash::kind::one_file, file->second, false};
  // An earlier name needs this name as a folder, so earlier_is_file is false.
  if (auto folder = folders_.find(folded); folder != folders_.end())
    return name_clash{name_clash::kind::file_and_folder, folder->second, false};
  // Only a name without a clash reaches this point. emplace keeps an existing entry, so each
  // folder keeps the number of the first name below it.
  files_.emplace(folded, number);
  for (const std::u16string &folder : folders) folders_.emplace(folder, number);
  return std::nullopt;
}

}  // namespace pack
