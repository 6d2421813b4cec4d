// Checks a run-directory template against the launcher's expansion rules before it is linked
// in.
#include "pack/run_dir_template.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/template_vars.h"
#include "pack/error.h"
#include "pack/names.h"

namespace pack {

namespace {

// The launcher's template variables (common/template_vars.h), upper case, with their properties.
struct variable {
  const char *name;
  bool absolute;  // an absolute path: one of these, or a drive, must start the template
  bool per_run;   // differs from run to run: a template needs one of these
};
constexpr variable variables[] = {
#define RUN_DIR_VARIABLE(name, absolute, per_run) {#name, absolute != 0, per_run != 0},
    TEMPLATE_VARS(RUN_DIR_VARIABLE)
#undef RUN_DIR_VARIABLE
};

// Every variable's name, each behind a blank: " TEMP HOME ...".
#define RUN_DIR_VARIABLE_LISTED(name, absolute, per_run) " " #name
constexpr char variables_listed[] = TEMPLATE_VARS(RUN_DIR_VARIABLE_LISTED);
#undef RUN_DIR_VARIABLE_LISTED

const variable *variable_find(const std::string &upper_name) {
  for (const variable &v : variables)
    if (upper_name == v.name) return &v;
  return nullptr;
}

// The references to the variables that have property, "{A}, {B}" with last before the last one.
std::string references_text(bool variable::*property, const char *last) {
  std::vector<std::string> names;
  for (const variable &v : variables)
    if (v.*property) names.push_back("{" + std::string(v.name) + "}");
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
  return text;
}

std::string ascii_upper(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

std::string run_dir_problem(const std::string &text, bool kept) {
  const std::string named = "--run-dir " + in_quotes(text) + " ";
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
      if (!variable_find(name))
        return named + "names an unknown variable {" + shown(text.substr(open + 1, at - open - 1)) + "} (known:" +
               variables_listed + ")";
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

  bool starts_with_variable = text.rfind('{', 0) == 0 && variable_find(references.front())->absolute;
  bool starts_with_drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                           text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  if (!starts_with_variable && !starts_with_drive)
    return named + "is not an absolute path: start it with " + references_text(&variable::absolute, ", ") +
           " or a drive such as C:\\";
  bool per_run = std::any_of(references.begin(), references.end(),
                             [](const std::string &name) { return variable_find(name)->per_run; });
  if (kept) {
    if (std::find(references.begin(), references.end(), "PAYLOAD_ID") == references.end())
      return named + "has no {PAYLOAD_ID}: with --cache each payload needs a kept directory of its own";
    if (per_run)
      return named + "holds one of " + references_text(&variable::per_run, ", ") +
             ": with --cache every run must find the kept directory";
    return "";
  }
  if (!per_run)
    return named + "has none of " + references_text(&variable::per_run, ", ") +
           ": each run needs a directory of its own";
  return "";
}

std::string run_dir_help() {
  return std::string("where each run unpacks, by default ") + run_dir_default + "; must start with " +
         references_text(&variable::absolute, ", ") + " or a drive (C:\\) and hold " +
         references_text(&variable::per_run, " or ") + ". Variables:" + variables_listed +
         " (case does not matter)";
}

}  // namespace pack
