// Fuzz target "names": the entry-name rules on UTF-16 names from the bytes (little-endian
// units, a NUL unit ending each name), each checked alone (name_problem, component_problem) and
// all together in order as the launcher meets them (names_check), and the UTF-8/UTF-16
// conversions, which must give back what they were given.
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"
#include "pack/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  pack::names_check names;
  std::u16string name;
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    const char16_t unit = static_cast<char16_t>(data[at] | data[at + 1] << 8);
    if (unit != 0) {
      name.push_back(unit);
      continue;
    }
    pack::name_problem(name);
    pack::component_problem(name);
    names.add(name);
    if (pack::name_fold(name).size() != name.size()) std::abort();
    if (std::optional<std::string> text = pack::utf16_to_utf8(name))
      if (pack::utf8_to_utf16(*text) != name) std::abort();
    name.clear();
  }
  // The bytes as UTF-8 text, the way a file name from the host arrives.
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (std::optional<std::u16string> units = pack::utf8_to_utf16(text))
    if (pack::utf16_to_utf8(*units) != text) std::abort();
  return 0;
}
