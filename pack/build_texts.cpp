// The build texts' table, their defaults, and the numeric version they may hold.
#include "pack/build_texts.h"

#include <algorithm>
#include <cctype>

#include "pack/error.h"
#include "pack/names.h"
#include "pack/options.h"

namespace pack {

// --version's text when none is given.
#define FIRST_VERSION "1.0.0"

// In the order of the help. A fallback names an earlier row only.
const std::array<build_text_row, 9> build_text_rows = {{
    {"--company", &build_texts::company, build_text_fallback::empty, "CompanyName", false,
     "CompanyName (default empty)"},
    {"--product", &build_texts::product, build_text_fallback::output_stem, "ProductName", false,
     "ProductName (default: stem of the output file name)"},
    {"--version", &build_texts::version, build_text_fallback::first_version, nullptr, false,
     "version text (default " FIRST_VERSION "); alone, --version prints this program's version instead"},
    {"--file-version", &build_texts::file_version, build_text_fallback::version, "FileVersion", true,
     "FileVersion (default: --version); also the numeric FILEVERSION, so up to four dot-separated numbers "
     "0..65535"},
    {"--product-version", &build_texts::product_version, build_text_fallback::version, "ProductVersion", true,
     "ProductVersion (default: --version); numeric as above"},
    {"--description", &build_texts::description, build_text_fallback::product, "FileDescription", false,
     "FileDescription (default: the product name)"},
    {"--copyright", &build_texts::copyright, build_text_fallback::empty, "LegalCopyright", false,
     "LegalCopyright (default empty)"},
    {"--internal-name", &build_texts::internal_name, build_text_fallback::output_stem, "InternalName", false,
     "InternalName (default: stem of the output file name)"},
    {"--original-filename", &build_texts::original_filename, build_text_fallback::output_name, "OriginalFilename",
     false, "OriginalFilename (default: the output file name)"},
}};

const build_text_row *build_text_row_of(const std::string &option) {
  auto row = std::find_if(build_text_rows.begin(), build_text_rows.end(),
                          [&](const build_text_row &r) { return option == r.option; });
  return row == build_text_rows.end() ? nullptr : &*row;
}

namespace {

// What a --version that is no version would also be, as the numeric texts not given: which
// options to give instead, and their keywords in the CMake package (--file-version is
// FILE_VERSION), which passes them on.
std::string version_stands_for(const std::map<std::string, std::string> &given) {
  std::string names, options, keywords;
  for (const build_text_row &row : build_text_rows) {
    if (!row.numeric || given.count(row.option)) continue;
    std::string option = row.option, name = option.substr(2), keyword = name;
    std::replace(name.begin(), name.end(), '-', ' ');
    std::transform(keyword.begin(), keyword.end(), keyword.begin(), [](char c) {
      return c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    const char *joint = names.empty() ? "" : " and ";
    names += joint + name;
    options += joint + option;
    keywords += joint + keyword;
  }
  return "; it is also the " + names + ": give a numeric " + options + " (" + keywords + " in CMake)";
}

}  // namespace

build_texts build_texts_resolve(const std::map<std::string, std::string> &given, const std::filesystem::path &output) {
  build_texts t;
  for (const build_text_row &row : build_text_rows) {
    std::string &value = t.*row.field;
    auto it = given.find(row.option);
    if (it != given.end()) {
      value = it->second;
    } else {
      switch (row.fallback) {
        case build_text_fallback::empty: break;
        case build_text_fallback::output_stem: value = output.stem().string(); break;
        case build_text_fallback::output_name: value = output.filename().string(); break;
        case build_text_fallback::first_version: value = FIRST_VERSION; break;
        case build_text_fallback::version: value = t.version; break;
        case build_text_fallback::product: value = t.product; break;
      }
    }
    if (!utf8_to_utf16(value)) throw usage_error(std::string(row.option) + " text is not valid UTF-8");
    // A numeric text that was not given is --version's: a value that is no version is reported
    // under the option it came from, with the options that would take its place.
    if (row.numeric) {
      const bool own = it != given.end();
      try {
        version_parse(value, own ? row.option : "--version");
      } catch (const pack_error &error) {
        throw usage_error(error.what() + (own ? std::string() : version_stands_for(given)));
      }
    }
  }
  return t;
}

std::array<std::uint16_t, 4> version_parse(const std::string &text, const std::string &option) {
  std::array<std::uint16_t, 4> parts{};
  auto refuse = [&] {
    throw pack_error(option + " " + in_quotes(text) +
                     " is not a version: expected up to four dot-separated numbers 0..65535");
  };
  std::size_t part = 0, at = 0;
  for (;;) {
    std::size_t digits = 0;
    unsigned long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned long>(text[at++] - '0');
      if (value > 65535) refuse();
      ++digits;
    }
    if (digits == 0) refuse();
    parts[part++] = static_cast<std::uint16_t>(value);
    if (at == text.size()) return parts;
    if (text[at] != '.' || part == parts.size()) refuse();
    ++at;
  }
}

}  // namespace pack
