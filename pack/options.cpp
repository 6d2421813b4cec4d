// The packer's options: getopt_long over argv, numbers through std::from_chars, and the checks
// that need nothing but the command line.
#include "pack/options.h"

#include <algorithm>
#include <charconv>
#include <getopt.h>
#include <iterator>
#include <strings.h>
#include <zstd.h>

#include "pack/build_texts.h"
#include "pack/format.h"
#include "pack/platform.h"
#include "pack/program.h"
#include "pack/run_dir_template.h"

namespace pack {

namespace {

// The help up to --run-dir, whose description comes from the variable table, and from there on.
const char help_head[] = R"(Usage: stowaway-pack [options] APP_DIR -o OUT.exe
       stowaway-pack [options] [APP_DIR] --add SRC[=DEST]... --file-list LIST... -o OUT.exe
       stowaway-pack [options] --link-payload PAYLOAD -o OUT.exe
       stowaway-pack --list FILE
       stowaway-pack [-q] --extract FILE DIR
       stowaway-pack --help | --version

Packs every file under APP_DIR into one zstd frame and writes it, with an application manifest
and a version resource, into a copy of the launcher runtime's image: OUT.exe. No other program
is run.
The main program comes first; the other files follow ordered by name. Symbolic links are
followed when they point inside APP_DIR; empty directories are not recorded.
"--" ends the options; an option's value is the next argument, whatever it looks like. An
option that takes one value is given once (--add, --file-list, --dll-path and --system-dll
repeat).

Outputs (at least one, none inside APP_DIR; none is written until packing has succeeded,
then each is renamed into place, so no output is ever left half-written; a missing folder is
made, and removed again if packing fails):
  -o, --output FILE         the launcher executable
  --payload-out FILE        also the raw payload ("QEW", frame, fill, trailer)
Input (APP_DIR's tree goes to the top of the archive; --add and --file-list add more, read
where they are; every file's archive name must be its own, without regard to case):
  --add SRC[=DEST]          a file, placed at DEST, or a directory, whose tree is placed below
                            DEST ("." for the top). Without DEST, under its own name. Split at
                            the last "=": write "SRC=" for a source whose name holds one
  --file-list LIST          the lines of LIST, each SRC=DEST as for --add (a relative SRC is
                            relative to LIST's folder); empty lines and lines starting with #
                            are skipped. For build systems: one list, no copies
  --main NAME               the main program, its archive path: a DLL exporting run_code
                            (loaded by the launcher) or a console program (.exe, started by
                            the launcher); matched without regard to case, as Windows does.
                            Default main.dll, or without one the only .exe at the top
  --link-payload FILE       put this payload file into the launcher as it is, unchecked (no
                            APP_DIR)
Checks (made when a launcher is made, -o): the main program must be one the
launcher can run, and every DLL it and the packed DLLs it reaches import must be packed
beside it (or, for a DLL, at the top of APP_DIR) or be part of Windows:
  --system-dll NAME         count NAME as part of Windows too (repeatable; any case)
  --dll-path DIR            where to find the DLLs that are imported and neither packed nor part
                            of Windows (repeatable; searched in order): each found is packed
                            beside the main program, and its own imports checked in turn (the
                            compiler's runtime DLLs, a library's bin folder)
  --skip-checks             make a launcher without these checks
Launcher:
  --windowed                the windowed launcher, which opens no console (a program of the
                            GUI subsystem); its own messages go to the console it was started
                            from, else into a message box. Default for a main program that
                            opens windows (GUI subsystem)
  --console                 the console launcher, whatever the main program is. Default for a
                            main library and for a console program
  --quiet-errors            (windowed) no message box for the launcher's own failures, for
                            programs that other programs run; the line still goes to the
                            streams or console it was started with, and the exit code is kept
  --no-progress             (windowed) no progress window while a first start that takes more
                            than half a second unpacks
  --icon FILE.ico           the launcher's icon
  --code-page utf8          UTF-8 as the process's active code page (Windows 10 1903 on), for
                            a main library that takes narrow-character arguments and paths (a
                            main program runs under its own manifest: refused for one)
)";
// The text in braces is printed as it stands; nothing here fills it in.
const char help_middle[] = R"(  --cache                   keep the run directory between runs and use it again once it
                            passes a check of every file against a table the launcher
                            carries; default run directory {CACHE_DIR}\{PRODUCT}\{PAYLOAD_ID}
                            (a template given must hold {PAYLOAD_ID} and nothing that differs
                            from run to run)
)";
// The rows of build_text_rows follow this heading in help_text.
const char help_texts[] = R"(Build texts (version resource, and {COMPANY} {PRODUCT} {VERSION} {FILE_VERSION}
{PRODUCT_VERSION} of the launcher's templates):
)";
const char help_tail[] = R"(Runtime:
  --runtime DIR             the launcher runtime's folder (env STOWAWAY_RUNTIME; default the
                            packer's own folder when it holds the launcher image, as
                            stowaway-pack.exe's does, else <packer dir>/../lib/stowaway)
Other:
  --list FILE               list the entries of a payload file or launcher executable; for a
                            launcher also its run-directory template, icon, manifest settings
                            and the DLLs its packed modules import from outside the payload
  --extract FILE DIR        write the files packed in a payload file or launcher executable
                            into DIR, a new folder (its parent is made when missing), checking
                            every name as the launcher does; DIR appears once every file is
                            written and the whole payload has passed its checks, else nothing
  --stamp FILE              for build systems: pack nothing, and rewrite FILE only when what
                            this pack would read has changed since it was written (the
                            options, every file's path, name, size and times, the icon, the
                            packer, its runtime and the --dll-path folders); a build step that
                            packs, made to depend on FILE, then packs exactly when there is
                            something new
  -q, --quiet               no progress and no summary line
  -h, --help                this text

Exit codes: 0 success, 1 packing failed, 2 bad command line.
)";

// One option of the help: its name from column 3, its description from column 29 on, wrapped
// at blanks to lines of at most 96 columns.
std::string help_option(const std::string &option, const std::string &description) {
  // The line is padded to 28 columns, so each description starts in column 29. A continuation line
  // is 28 blanks.
  constexpr std::size_t column = 28, width = 96;
  std::string text, line = "  " + option;
  line.resize(column, ' ');
  for (std::size_t at = 0; at < description.size();) {
    // Takes the word up to the next blank. When no blank is left, find gives npos and min clamps
    // the end to the description's end.
    std::size_t end = std::min(description.find(' ', at), description.size());
    std::string word = description.substr(at, end - at);
    // Skips the blank. After the last word at passes the size, which ends the loop.
    at = end + 1;
    // Wraps only when the line already holds a word. A single word wider than the space then still
    // gets a line to itself instead of an empty line before it. For example, a line of 90 columns
    // plus a blank and a 6-letter word makes 97, which is more than 96, so the line breaks.
    if (line.size() > column && line.size() + 1 + word.size() > width) {
      text += line + "\n";
      line.assign(column, ' ');
    }
    // The first word after the padding gets no blank before it.
    line += (line.size() > column ? " " : "") + word;
  }
  // The last line is always added, even when the description is empty and the line is padding
  // alone.
  return text + line + "\n";
}

}  // namespace

// The defaults come from a default-built options, so the help shows the values that parsing starts
// from. The level range comes from the linked zstd.
std::string help_text() {
  const options defaults;
  const std::string level = std::to_string(defaults.compress.level), window = std::to_string(defaults.compress.window_log);
  // The order matters: --run-dir's line is generated from run_dir_help, between the head and
  // help_middle.
  std::string text = help_head + help_option("--run-dir TEMPLATE", run_dir_help()) + help_middle;
  text += help_option("--execution-level LEVEL",
                      "rights the launcher asks Windows for: asInvoker (the user's own), highestAvailable, or "
                      "requireAdministrator; any case (default " + defaults.execution_level + ")");
  text += "Compression (one frame whatever the settings):\n";
  text += help_option("--level N", "zstd level 1.." + std::to_string(ZSTD_maxCLevel()) + " (default " + level + ")");
  text += help_option("--window-log N", "window 2^N bytes, " + std::to_string(ZSTD_WINDOWLOG_MIN) + ".." + std::to_string(format::window_log_max) +
                                            " (default " + window +
                                            "); the launcher refuses larger windows, and larger ones decode slower "
                                            "with more memory");
  text += help_option("--threads N",
                      "zstd worker threads, 0 = none (default: number of CPUs); any N >= 1 gives the same bytes");
  text += help_texts;
  // Each build text is shown as its option followed by TEXT, with the row's own help.
  for (const build_text_row &row : build_text_rows) text += help_option(std::string(row.option) + " TEXT", row.help);
  return text + help_tail;
}

namespace {

// Values getopt_long returns for options without a short form.
enum : int {
  // The codes start at 256, so none can equal a short option's character, ':' or '?', which
  // getopt_long also returns.
  opt_payload_out = 256,
  opt_link_payload,
  opt_list,
  opt_extract,
  opt_main,
  opt_run_dir,
  opt_execution_level,
  opt_level,
  opt_window_log,
  opt_threads,
  opt_runtime,
  // Every build text shares this code; the option's name tells them apart.
  opt_text,  // the build texts, told apart by the option's name
  opt_system_dll,
  opt_skip_checks,
  opt_icon,
  opt_code_page,
  opt_cache,
  opt_console,
  opt_windowed,
  opt_quiet_errors,
  opt_no_progress,
  opt_add,
  opt_file_list,
  opt_dll_path,
  opt_stamp,
};

// std::from_chars reads a decimal int with no leading blanks or '+'. An empty text, trailing
// characters as in "12x", or no digits at all each count as not a number.
int number_parse(const std::string &option, const std::string &text, int low, int high) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size() || error == std::errc::invalid_argument)
    throw usage_error(option + " needs a number, not " + in_quotes(text));
  // An overflow of int counts as out of range just as a value outside low..high does. For example,
  // "--threads 300" is reported as out of range 0..256.
  if (error == std::errc::result_out_of_range || value < low || value > high)
    throw usage_error(option + " " + text + " is out of range " + std::to_string(low) + ".." + std::to_string(high) +
                      (option == "--window-log"
                           ? " (the launcher decodes windows of at most 2^" + std::to_string(format::window_log_max) + " bytes)"
                           : ""));
  // The value returned always lies within low..high.
  return value;
}

}  // namespace

// Names each windowed-only setting that was given. With both, the result is "--quiet-errors and
// --no-progress"; with neither, it is empty.
std::string windowed_options_given(const options &o) {
  std::string given;
  if (o.quiet_errors) given = "--quiet-errors";
  if (!o.progress_window) given += given.empty() ? "--no-progress" : " and --no-progress";
  return given;
}

options options_parse(int argc, char **argv) {
  std::vector<option> long_options = {
      {"output", required_argument, nullptr, 'o'},
      {"payload-out", required_argument, nullptr, opt_payload_out},
      {"link-payload", required_argument, nullptr, opt_link_payload},
      {"list", required_argument, nullptr, opt_list},
      {"extract", required_argument, nullptr, opt_extract},
      {"main", required_argument, nullptr, opt_main},
      {"run-dir", required_argument, nullptr, opt_run_dir},
      {"execution-level", required_argument, nullptr, opt_execution_level},
      {"level", required_argument, nullptr, opt_level},
      {"window-log", required_argument, nullptr, opt_window_log},
      {"threads", required_argument, nullptr, opt_threads},
      {"runtime", required_argument, nullptr, opt_runtime},
      {"system-dll", required_argument, nullptr, opt_system_dll},
      {"skip-checks", no_argument, nullptr, opt_skip_checks},
      {"cache", no_argument, nullptr, opt_cache},
      {"console", no_argument, nullptr, opt_console},
      {"windowed", no_argument, nullptr, opt_windowed},
      {"quiet-errors", no_argument, nullptr, opt_quiet_errors},
      {"add", required_argument, nullptr, opt_add},
      {"file-list", required_argument, nullptr, opt_file_list},
      {"dll-path", required_argument, nullptr, opt_dll_path},
      {"stamp", required_argument, nullptr, opt_stamp},
      {"no-progress", no_argument, nullptr, opt_no_progress},
      {"icon", required_argument, nullptr, opt_icon},
      {"code-page", required_argument, nullptr, opt_code_page},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
  };
  // row.option + 2 skips the row's first two characters, the dashes the help shows. Every build
  // text gets opt_text.
  for (const build_text_row &row : build_text_rows) long_options.push_back({row.option + 2, required_argument, nullptr, opt_text});
  // getopt_long stops at this all-zero entry.
  long_options.push_back({nullptr, 0, nullptr, 0});
  options o;
  // Set before the options are read, so --threads replaces it.
  o.compress.threads = static_cast<int>(processor_count());
  // Paths arrive as UTF-8 (platform.h); u8path keeps every character on Windows too.
  auto path = [](const std::string &text) { return std::filesystem::u8path(text); };
  // An empty STOWAWAY_RUNTIME counts as unset. It is read before the options, so --runtime wins
  // over it.
  if (auto runtime = environment_utf8("STOWAWAY_RUNTIME"); runtime && !runtime->empty()) o.runtime = path(*runtime);
  std::optional<std::string> run_dir;
  std::vector<input> added;
  std::vector<std::filesystem::path> lists;
  // Every option that takes one value, by what it sets (a build text by its name, any other by
  // its getopt code, so -o and --output are one): how it was first given. A second value would
  // silently replace the first, so it is refused. --system-dll, --dll-path, --add and --file-list
  // add up and are not kept here.
  std::map<std::string, std::pair<std::string, std::string>> given;
  // The first option given that only packing takes, which --list and --extract refuse.
  std::string packing_option;

  // getopt_long keeps its position in globals: start afresh, report errors here, not itself
  // (the leading ':' makes a missing value return ':').
  optind = 0;
  // opterr = 0 keeps getopt_long from printing messages; each error becomes a usage_error below.
  opterr = 0;
  for (;;) {
    int index = -1;
    // index stays -1 for a short option, so the name below is built from c.
    int c = getopt_long(argc, argv, ":o:qh", long_options.data(), &index);
    if (c == -1) break;
    // A value given to an option that takes none ("--quiet=3"): glibc's getopt_long reports an
    // unknown option, MinGW's a missing value; both leave the option's code in optopt.
    if ((c == ':' || c == '?') && optopt != 0) {
      // argv[optind - 1] is the argument getopt_long has just taken.
      const std::string given = argv[optind - 1];
      const std::size_t equals = given.find('=');
      // Looks for a no-value option with the same code whose full "--name" starts with the text
      // before '='. This also matches an abbreviation such as "--qui=3", and the message then
      // gives the full name.
      auto taken = std::find_if(long_options.begin(), long_options.end(), [&](const option &known) {
        return known.name && known.has_arg == no_argument && known.val == optopt &&
               ("--" + std::string(known.name)).rfind(given.substr(0, equals), 0) == 0;
      });
      // Only a long option written with '=' is reported here; any other error falls through to the
      // ':' and default cases.
      if (given.rfind("--", 0) == 0 && equals != std::string::npos && taken != long_options.end())
        throw usage_error("--" + std::string(taken->name) + " takes no value");
    }
    // The name is "--output" for the long form and "-o" for the short one. Messages and build-text
    // keys use it.
    std::string name = index >= 0 ? "--" + std::string(long_options[index].name) : std::string("-") + static_cast<char>(c);
    std::string value = optarg ? optarg : "";
    // The repeatable options are left out. Any other option with a value is keyed by its code, so
    // "-o a.exe --output b.exe" is refused and the message names both forms and both values. Build
    // texts share a code, so they are keyed by name.
    if (optarg && c != opt_system_dll && c != opt_add && c != opt_file_list && c != opt_dll_path) {
      auto [first, fresh] = given.try_emplace(c == opt_text ? name : std::to_string(c), name, value);
      if (!fresh) {
        const auto &[first_name, first_value] = first->second;
        throw usage_error(name + " given twice (" + (first_name == name ? "" : first_name + " ") +
                          in_quotes(first_value) + ", then " + in_quotes(value) + "): it takes one value");
      }
    }
    switch (c) {
      case 'o': o.output = path(value); break;
      case opt_payload_out: o.payload_out = path(value); break;
      case opt_link_payload: o.link_payload = path(value); break;
      case opt_list: o.list = path(value); break;
      case opt_extract: o.extract = path(value); break;
      case opt_main:
        o.main_name = value;
        o.main_named = true;
        try {
          // Run only for its check; a pack_error it throws becomes a mistake on the command line.
          main_form_of(value);
        } catch (const pack_error &error) {
          throw usage_error(error.what());
        }
        break;
      case opt_system_dll: o.system_dlls.push_back(value); break;
      case opt_skip_checks: o.skip_checks = true; break;
      case opt_cache: o.cache = true; break;
      case opt_console:
      case opt_windowed: {
        // Giving the same one twice is accepted; only the two together are refused.
        launcher_choice chosen = c == opt_console ? launcher_choice::console : launcher_choice::windowed;
        if (o.launcher != launcher_choice::automatic && o.launcher != chosen)
          throw usage_error("--console and --windowed ask for different launchers: give one");
        o.launcher = chosen;
        break;
      }
      case opt_quiet_errors: o.quiet_errors = true; break;
      case opt_add:
        try {
          // The second argument labels the option and value in any message.
          added.push_back(input_parse(value, "--add " + in_quotes(value)));
        } catch (const pack_error &error) {
          throw usage_error(error.what());
        }
        break;
      case opt_file_list: lists.push_back(path(value)); break;
      case opt_dll_path: o.dll_path.push_back(path(value)); break;
      case opt_no_progress: o.progress_window = false; break;
      case opt_icon: o.icon = path(value); break;
      case opt_code_page:
        // Only "utf8" or "utf-8" is accepted, in any case.
        if (strcasecmp(value.c_str(), "utf8") != 0 && strcasecmp(value.c_str(), "utf-8") != 0)
          throw usage_error("--code-page " + in_quotes(value) +
                            " is not utf8, the one code page a manifest can choose");
        o.utf8_code_page = true;
        break;
      case opt_run_dir: run_dir = value; break;
      case opt_execution_level: {
        // In any case, as --main and the run-directory variables are; the manifest gets the
        // spelling it defines.
        auto level = std::find_if(std::begin(execution_levels), std::end(execution_levels),
                                  [&](const char *known) { return strcasecmp(known, value.c_str()) == 0; });
        if (level == std::end(execution_levels))
          throw usage_error("--execution-level " + in_quotes(value) +
                            " is not one of asInvoker, highestAvailable, requireAdministrator");
        o.execution_level = *level;
        break;
      }
      // The accepted range is 1 to the linked zstd's maximum level.
      case opt_level: o.compress.level = number_parse(name, value, 1, ZSTD_maxCLevel()); break;
      case opt_window_log: o.compress.window_log = number_parse(name, value, ZSTD_WINDOWLOG_MIN, format::window_log_max); break;
      case opt_threads: o.compress.threads = number_parse(name, value, 0, 256); break;
      case opt_runtime: o.runtime = path(value); break;
      case opt_stamp: o.stamp = path(value); break;
      case opt_text: o.texts[name] = value; break;
      case 'q': o.quiet = true; break;
      // Returns at once, so later arguments and every check below are skipped.
      case 'h': o.help = true; return o;
      // Only reached through the leading ':' of the option string: the option just taken has no
      // value after it.
      case ':': throw usage_error(std::string(argv[optind - 1]) + " needs a value");
      default: {
        // An unknown short option is in optopt; an unknown or ambiguous long one only in argv.
        std::string unknown = optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
        throw usage_error("unknown option " + shown(unknown.substr(0, unknown.find('='))) + " (see --help)");
      }
    }
    // Keeps the first option that packing alone takes. An error throws and --help returns before
    // this point.
    if (c != opt_list && c != opt_extract && c != 'q' && packing_option.empty()) packing_option = name;
  }
  std::vector<std::filesystem::path> operands;
  // Every argument from optind on is an operand, the ones after "--" included.
  for (int i = optind; i < argc; ++i) operands.push_back(path(argv[i]));
  // Reading a launcher back takes its file, for --extract the folder to write, and -q.
  if (o.list || o.extract) {
    const std::string mode = o.list ? "--list" : "--extract";
    if (o.list && o.extract) throw usage_error("--list and --extract read a launcher two ways: give one");
    if (!packing_option.empty()) throw usage_error(packing_option + " is an option for packing, not for " + mode);
    if (o.list && !operands.empty())
      throw usage_error("--list takes one file, given as its value; " + in_quotes(operands.front()) + " is one too many");
    // An empty argument given as the folder counts as missing.
    if (o.extract && (operands.empty() || operands.front().empty()))
      throw usage_error("--extract needs the folder to write into: --extract FILE DIR");
    if (o.extract && operands.size() > 1)
      throw usage_error("--extract writes one folder, but " + in_quotes(operands[0]) + " and " + in_quotes(operands[1]) +
                        " are given");
    if (o.extract) o.extract_dir = operands.front();
    return o;
  }
  // At most one application directory is allowed.
  if (operands.size() > 1) throw usage_error("more than one application directory given");
  if (!operands.empty()) o.app_dir = operands.front();
  // What goes in: the application directory's tree at the top, then the files added, then the
  // lists' lines, each list read now so that a bad line is a mistake on the command line.
  if (o.app_dir) o.inputs.push_back({*o.app_dir, "", ""});
  o.inputs.insert(o.inputs.end(), added.begin(), added.end());
  for (const std::filesystem::path &list : lists) {
    try {
      // A list that cannot be read, or a bad line in it, is reported as a command-line mistake
      // with its details.
      std::vector<input> listed = inputs_read(list);
      o.inputs.insert(o.inputs.end(), listed.begin(), listed.end());
    } catch (const pack_error &error) {
      throw usage_error(error.what(), error.details);
    }
  }

  // Without --run-dir, the default depends on --cache, and run_dir_problem then checks the result
  // under the same setting.
  o.run_dir = run_dir.value_or(o.cache ? run_dir_kept_default : run_dir_default);
  if (std::string problem = run_dir_problem(o.run_dir, o.cache); !problem.empty()) throw usage_error(problem);
  // The table of a kept run directory comes from the files packed.
  if (o.cache && o.link_payload) throw usage_error("--cache needs the application directory, not --link-payload");
  if (o.link_payload && !o.inputs.empty())
    throw usage_error("--link-payload takes no application directory, --add or --file-list");
  // One kind of input is required: files to pack or --link-payload.
  if (!o.link_payload && o.inputs.empty())
    throw usage_error("no application directory given (or --add, --file-list; see --help)");
  // At least one of -o and --payload-out must be given.
  if (!o.output && !o.payload_out) throw usage_error("no output given: use -o OUT.exe");
  if (o.link_payload && !o.output) throw usage_error("--link-payload needs -o");
  // The DLLs are collected by the checks, which only a launcher gets.
  if (!o.dll_path.empty() && !o.output) throw usage_error("--dll-path collects DLLs for a launcher, and none is made (give -o)");
  if (!o.dll_path.empty() && o.skip_checks)
    throw usage_error("--dll-path collects DLLs through the checks, which --skip-checks leaves out");
  if (!o.dll_path.empty() && o.link_payload)
    throw usage_error("--dll-path collects DLLs into a payload made here, not into --link-payload's");
  // The windowed-only settings need -o and pass with the automatic or windowed launcher; only an
  // explicit --console is refused.
  if (std::string windowed = windowed_options_given(o); !windowed.empty()) {
    if (!o.output) throw usage_error(windowed + ": a launcher's setting, but no launcher is made (give -o)");
    if (o.launcher == launcher_choice::console)
      throw usage_error(windowed + ": the windowed launcher's setting, but --console asks for the console launcher");
  }
  return o;
}

}  // namespace pack
