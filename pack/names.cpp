// Entry-name conversion and the Windows file-name rules that the packer enforces.
#include "pack/names.h"

#include <algorithm>
#include <array>
#include <locale.h>
#include <wctype.h>

namespace pack {

std::optional<std::u16string> utf8_to_utf16(const std::string &text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t extra;
    char32_t min;
    if (lead < 0x80) { cp = lead; extra = 0; min = 0; }
    else if ((lead & 0xE0) == 0xC0) { cp = lead & 0x1F; extra = 1; min = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { cp = lead & 0x0F; extra = 2; min = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { cp = lead & 0x07; extra = 3; min = 0x10000; }
    else return std::nullopt;
    if (text.size() - i - 1 < extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(const std::u16string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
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

static char16_t ascii_upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; }

// Device names stay devices whatever extension follows them ("nul.txt" is NUL too, and so is
// "nul .txt"). COM and LPT take the digits 0 to 9 and the superscripts 1, 2 and 3.
static bool component_is_device(const std::u16string &component) {
  static const std::array<std::u16string_view, 4> plain = {u"CON", u"PRN", u"AUX", u"NUL"};
  std::u16string base = component.substr(0, component.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t &c : base) c = ascii_upper(c);
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  if (base.size() != 4 || (base.compare(0, 3, u"COM") != 0 && base.compare(0, 3, u"LPT") != 0)) return false;
  return (base[3] >= u'0' && base[3] <= u'9') || base[3] == u'\u00B9' || base[3] == u'\u00B2' ||
         base[3] == u'\u00B3';
}

std::string component_problem(const std::u16string &component) {
  if (component.empty()) return "has an empty component";
  if (component == u"." || component == u"..") return "has a '.' or '..' component";
  for (char16_t c : component) {
    if (c < 0x20) return "contains a control character";
    if (std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos)
      return "contains a character Windows forbids in file names (< > : \" / \\ | ? *)";
  }
  if (component.back() == u'.' || component.back() == u' ')
    return "has a component ending in a dot or space";
  if (component_is_device(component)) return "has a component that is a Windows device name";
  return {};
}

std::string name_problem(const std::u16string &name) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find(u'\\', start);
    std::string problem = component_problem(name.substr(start, end == std::u16string::npos ? end : end - start));
    if (!problem.empty() || end == std::u16string::npos) return problem;
    start = end + 1;
  }
}

std::u16string name_fold(const std::u16string &name) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::u16string out = name;
  for (char16_t &c : out) {
    // Windows upper-cases each unit on its own; surrogates stay as they are.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    wint_t upper = utf8 ? towupper_l(c, utf8) : ascii_upper(c);
    if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
  }
  return out;
}

}  // namespace pack
