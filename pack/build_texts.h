// The build texts: the version resource's texts, given on the command line or taken from
// another, which the launcher also carries for its templates ({COMPANY} and on). One table
// says for each its option, its help, its fallback and its name in the version resource; the
// options, the help, the defaults and the version resource are all made from it.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace pack {

// The texts of one build (UTF-8), and what the launcher carries beside them.
struct build_texts {
  std::string company;
  std::string product;
  std::string version;
  std::string file_version;
  std::string product_version;
  std::string description;
  std::string copyright;
  std::string internal_name;
  std::string original_filename;
  std::string run_dir;      // the run-directory template (checked by run_dir_problem)
  std::string payload_id;   // {PAYLOAD_ID}: payload_id_of the payload (pack/file_table.h)
  std::string cache_table;  // the kept run directory's file table, bytes; empty without --cache
  std::uint64_t launcher_flags = 0;  // payload_section_flag bits (common/payload_section.h)
};

// Where a text comes from when its option is not given.
enum class build_text_fallback {
  empty,
  output_stem,     // the output file's name without its extension
  output_name,     // the output file's name
  first_version,   // "1.0.0"
  version,         // --version's text
  product,         // --product's text
};

struct build_text_row {
  const char *option;                // "--company"; the help shows it with " TEXT"
  std::string build_texts::*field;
  build_text_fallback fallback;      // a row's fallback comes before it in the table
  const char *resource_key;          // its String in the version resource, or nullptr
  bool numeric;                      // also the resource's numeric version: "a[.b[.c[.d]]]"
  const char *help;                  // the rest of its help line
};

extern const std::array<build_text_row, 9> build_text_rows;

// The row of an option ("--company"), or nullptr.
const build_text_row *build_text_row_of(const std::string &option);

// Every build text: the value given (by option name) or its fallback, output being the file
// the launcher or payload is written to. Throws usage_error for a text that is not UTF-8 or a
// numeric one that is no version, naming the option it came from.
build_texts build_texts_resolve(const std::map<std::string, std::string> &given, const std::filesystem::path &output);

// "a[.b[.c[.d]]]", each part 0..65535, missing parts 0. Throws pack_error naming option.
std::array<std::uint16_t, 4> version_parse(const std::string &text, const std::string &option);

}  // namespace pack
