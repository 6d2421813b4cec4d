// The packer's command line: what each option sets, parsed with getopt_long, and the help text.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pack/archive.h"
#include "pack/collect.h"
#include "pack/error.h"

namespace pack {

// A mistake on the command line; main prints it as one line and exits with code 2.
struct usage_error : pack_error {
  using pack_error::pack_error;
};

// The manifest's requestedExecutionLevel.
constexpr const char *execution_levels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// Which launcher image a launcher is made from: chosen by the main program (automatic: the
// windowed launcher for a main program of the GUI subsystem, else the console one), or as asked.
enum class launcher_choice { automatic, console, windowed };

struct options {
  std::optional<std::filesystem::path> app_dir, output, payload_out, link_payload, list, runtime;
  std::optional<std::filesystem::path> extract, extract_dir;  // --extract FILE DIR
  std::optional<std::filesystem::path> stamp;  // --stamp FILE: the stamp rewritten, nothing packed
  std::vector<input> inputs;                 // APP_DIR (at the top), then --add and --file-list's in order
  std::string main_name = "main.dll";
  bool main_named = false;                   // --main given (else main.dll, or the one .exe at the top)
  std::vector<std::string> system_dlls;      // --system-dll names, counted as part of Windows
  std::vector<std::filesystem::path> dll_path;  // --dll-path folders, where missing DLLs are collected
  bool skip_checks = false;                  // --skip-checks: the main program and its imports unchecked
  std::optional<std::filesystem::path> icon;
  bool utf8_code_page = false;               // --code-page utf8
  bool cache = false;                        // --cache: the launcher keeps its run directory
  launcher_choice launcher = launcher_choice::automatic;  // --console, --windowed
  bool quiet_errors = false;                 // --quiet-errors: the windowed launcher shows no box
  bool progress_window = true;               // --no-progress turns the windowed launcher's off
  compress_settings compress;
  std::map<std::string, std::string> texts;  // --company and the other build texts, by option name
  std::string run_dir;                       // checked template of the run directory
  // No prompt: a launcher runs with the rights of whoever starts it, as the program it carries
  // would; elevation is asked for, not imposed.
  std::string execution_level = "asInvoker";
  bool quiet = false;
  bool help = false;
};

// What --help prints.
std::string help_text();

// The options that only the windowed launcher has, as given ("--quiet-errors", "--no-progress"),
// for the message that refuses them with the console launcher; empty when none is given.
std::string windowed_options_given(const options &o);

// Parses argv as getopt_long does (options and operands in any order, "--" ends the options,
// an option's value is the next argument whatever it looks like) and checks the values.
// Throws usage_error. Stops at -h/--help, returning with help set.
options options_parse(int argc, char **argv);

}  // namespace pack
