// Run-directory templates as the packer accepts them.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pack {

constexpr char run_dir_default[] = "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// The default for a launcher that keeps its run directory (--cache): one folder a product,
// one directory a payload below it, in the user's local application data.
constexpr char run_dir_kept_default[] = "{CACHE_DIR}\\{PRODUCT}\\{PAYLOAD_ID}";

// Why the launcher could not make a fresh, absolute run directory from the template text
// (UTF-8), as one message naming the template; empty when it can. Refused: a reference to a
// variable the launcher does not know (names ignore ASCII case, as the launcher's do), a
// brace without its partner or a '{' inside a reference, a start that is neither a variable
// giving an absolute path ({TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR}) nor a drive ("C:\"),
// a character Windows forbids in paths, and none of {PID}, {TIME_US}, {RANDOM}, without which
// a second run would meet the first's directory. The variables and which of them are absolute
// or differ per run come from the launcher's table, common/template_vars.h.
// kept: the template of a launcher that keeps its run directory (--cache): it must hold
// {PAYLOAD_ID}, so that every payload gets a directory of its own, and none of the variables
// that differ from run to run, so that every run finds the kept one.
std::string run_dir_problem(const std::string &text, bool kept = false);

// What --help says of --run-dir, as one paragraph: the default, what a template must start
// with and hold, and the variables, from the launcher's table (common/template_vars.h).
std::string run_dir_help();

}  // namespace pack
