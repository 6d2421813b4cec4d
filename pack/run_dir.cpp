// Checks a run-directory template against the launcher's expansion rules before it is linked
// in, and finds it again in a finished launcher for --list.
#include "pack/run_dir.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <zstd.h>

#include "pack/format.h"
#include "pack/names.h"

namespace pack {

namespace {

// Every variable of the launcher's template expansion, in upper case.
constexpr const char *variables[] = {"TEMP",    "PROGRAM",      "PROGRAM_BASE",    "PROGRAM_DIR", "PID",
                                     "HOME",    "CACHE_DIR",    "COMPANY",         "PRODUCT",     "VERSION",
                                     "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US",     "TIME"};
// Variables whose value is an absolute path; one of them, or a drive, must start the template.
constexpr const char *absolute_variables[] = {"TEMP", "HOME", "CACHE_DIR", "PROGRAM_DIR"};
// Variables that differ from run to run.
constexpr const char *unique_variables[] = {"PID", "TIME_US", "RANDOM"};

std::string ascii_upper(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

template <std::size_t N>
bool among(const std::string &name, const char *const (&names)[N]) {
  return std::find_if(std::begin(names), std::end(names), [&](const char *n) { return name == n; }) != std::end(names);
}

}  // namespace

std::string run_dir_problem(const std::string &text) {
  const std::string named = "--run-dir \"" + text + "\" ";
  if (!utf8_to_utf16(text)) return "--run-dir text is not valid UTF-8";
  std::vector<std::string> references;  // upper-cased names, in order
  std::size_t open = std::string::npos;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '{') {
      if (open != std::string::npos) return named + "opens a reference inside another (a '{' before a '}')";
      open = at;
    } else if (text[at] == '}') {
      if (open == std::string::npos) return named + "has a '}' that closes no reference";
      std::string name = ascii_upper(text.substr(open + 1, at - open - 1));
      if (!among(name, variables))
        return named + "names an unknown variable {" + text.substr(open + 1, at - open - 1) +
               "} (known: TEMP HOME CACHE_DIR PROGRAM PROGRAM_BASE PROGRAM_DIR PID TIME TIME_US RANDOM "
               "COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION)";
      references.push_back(name);
      open = std::string::npos;
    }
  }
  if (open != std::string::npos) return named + "has a '{' that is never closed";
  // Characters no Windows path may hold (a colon only after the drive letter): the launcher
  // could not create such a directory.
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || std::strchr("<>\"|?*", c) || (c == ':' && at != 1))
      return named + "holds a character Windows forbids in paths";
  }

  bool starts_with_variable = text.rfind('{', 0) == 0 && among(references.front(), absolute_variables);
  bool starts_with_drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                           text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  if (!starts_with_variable && !starts_with_drive)
    return named + "is not an absolute path: start it with {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR} or a drive "
                   "such as C:\\";
  if (std::none_of(references.begin(), references.end(), [](const std::string &name) { return among(name, unique_variables); }))
    return named + "has none of {PID}, {TIME_US}, {RANDOM}: each run needs a directory of its own";
  return "";
}

std::optional<std::string> run_dir_stored(const std::vector<unsigned char> &bytes, std::size_t payload_offset) {
  // Header, frame, fill to a multiple of 8, the trailer; then the payload length, then the
  // template, as the packer's assembly source lays them out.
  if (payload_offset + format::header_size > bytes.size()) return std::nullopt;
  std::size_t frame = ZSTD_findFrameCompressedSize(bytes.data() + payload_offset + format::header_size,
                                                   bytes.size() - payload_offset - format::header_size);
  if (ZSTD_isError(frame)) return std::nullopt;
  std::size_t trailer = payload_offset + format::trailer_offset(frame);
  std::size_t length = trailer + format::trailer_size, text = length + 8;
  if (text > bytes.size() || format::le_get(bytes.data() + trailer, 8) != trailer - payload_offset ||
      format::le_get(bytes.data() + length, 8) != length - payload_offset)
    return std::nullopt;
  std::u16string units;
  for (std::size_t at = text; at + 1 < bytes.size(); at += 2) {
    char16_t unit = static_cast<char16_t>(format::le_get(bytes.data() + at, format::unit_width));
    if (unit == 0) return utf16_to_utf8(units);
    units.push_back(unit);
  }
  return std::nullopt;
}

}  // namespace pack
