// Pack-time checks of the main program and the DLLs it reaches, so that what would fail on the
// user's machine (a missing DLL, a C++ run_code, a window program) is refused here, by name.
#include "pack/program.h"

#include <algorithm>
#include <deque>
#include <map>

#include "common/entry_name.h"
#include "pack/error.h"
#include "pack/file.h"
#include "pack/names.h"
#include "pack/pe.h"
#include "pack/system_dlls.h"

namespace pack {

namespace {

std::u16string directory_of(const std::u16string &name) {
  std::size_t slash = name.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : name.substr(0, slash);
}

// An import's name as UTF-16; bytes that are not UTF-8 stand for themselves, so such a name
// matches no packed file (whose names are UTF-8 on the host).
std::u16string import_units(const std::string &dll) {
  if (std::optional<std::u16string> units = utf8_to_utf16(dll)) return *units;
  return std::u16string(dll.begin(), dll.end());
}

pe_image module_read(const entry &e, const std::string &what) {
  std::vector<unsigned char> bytes = file_bytes(e.source);
  try {
    return pe_read(bytes.data(), bytes.size());
  } catch (const pack_error &error) {
    throw pack_error(what + " is not a Windows program or DLL: " + error.what());
  }
}

// The main library's entry, or why it has none. C++ gives run_code a decorated name unless it
// is declared extern "C"; such a name is shown, since it is the usual mistake.
void run_code_check(const pe_image &image, const std::string &main) {
  const auto &exports = image.exports;
  if (std::find(exports.begin(), exports.end(), "run_code") != exports.end()) return;
  // GCC and Clang encode the identifier with its length ("_Z8run_codeiPPwPKw"), MSVC starts
  // the name with it ("?run_code@@YAHHPEAPEA_WPEB_W@Z").
  auto decorated = std::find_if(exports.begin(), exports.end(), [](const std::string &name) {
    return (name.rfind("_Z", 0) == 0 && name.find("8run_code") != std::string::npos) ||
           name.rfind("?run_code@", 0) == 0;
  });
  if (decorated != exports.end())
    throw pack_error("main library " + in_quotes(main) + " exports run_code only as the C++ name " +
                     in_quotes(*decorated) +
                     ": declare it extern \"C\" (stowaway/run_code.h does) so that it is exported as run_code");
  throw pack_error("main library " + in_quotes(main) +
                   " does not export run_code: export int run_code(int, wchar_t **, const wchar_t *) with "
                   "extern \"C\" and __declspec(dllexport) (stowaway/run_code.h declares it; a C++ function needs "
                   "extern \"C\")");
}

void main_check(const pe_image &image, main_form form, const std::string &main) {
  const std::string noun = std::string(main_noun(form)) + " " + in_quotes(main);
  if (form == main_form::library) {
    if (image.machine != pe_machine_amd64)
      throw pack_error(noun + " is built for " + pe_machine_name(image.machine) +
                       ": the launcher loads x86-64 DLLs only");
    if (!image.dll) throw pack_error(noun + " is a program, not a DLL: name it .exe");
    run_code_check(image, main);
    return;
  }
  if (image.machine != pe_machine_amd64 && image.machine != pe_machine_i386)
    throw pack_error(noun + " is built for " + pe_machine_name(image.machine) +
                     ": the launcher starts x86-64 and x86 programs only");
  if (image.dll) throw pack_error(noun + " is a DLL, not a program: name it .dll");
  if (image.subsystem != pe_subsystem_console && image.subsystem != pe_subsystem_gui)
    throw pack_error(noun + " is neither a console program nor a window (GUI) program (subsystem " +
                     std::to_string(image.subsystem) + "): the launcher starts only those");
}

}  // namespace

std::optional<main_form> name_form(const std::string &name) {
  // The launcher's own rule, on the name's UTF-16 units.
  std::optional<std::u16string> units = utf8_to_utf16(name);
  if (!units) return std::nullopt;
  switch (entry_main_form_of(entry_units(*units), units->size())) {
    case ENTRY_MAIN_LIBRARY: return main_form::library;
    case ENTRY_MAIN_PROGRAM: return main_form::program;
    case ENTRY_MAIN_NEITHER: break;
  }
  return std::nullopt;
}

main_form main_form_of(const std::string &name) {
  if (std::optional<main_form> form = name_form(name)) return *form;
  throw pack_error("--main " + in_quotes(name) +
                   " names neither a .dll nor an .exe: the launcher loads a main library (.dll) or starts a main "
                   "program (.exe)");
}

const char *main_noun(main_form form) { return form == main_form::library ? "main library" : "main program"; }

std::size_t packed_find(const std::vector<std::u16string> &names, const std::string &dll) {
  std::u16string wanted = name_fold(import_units(dll));
  if (names.empty() || wanted.find(u'\\') != std::u16string::npos || wanted.find(u'/') != std::u16string::npos)
    return std::string::npos;
  // For a main library the loader looks in its own directory first, then in the run directory
  // (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, then the directory the child run adds), then in System32.
  // A program started on its own has its own directory searched, then the system's; the run
  // directory is not added to its search (the current directory and PATH, which come later,
  // are the user's and count for nothing here).
  std::u16string main_dir = name_fold(directory_of(names[0]));
  std::vector<std::u16string> places = {main_dir.empty() ? wanted : main_dir + u"\\" + wanted};
  std::optional<std::string> main_name = utf16_to_utf8(names[0]);
  bool library = !main_name || name_form(*main_name) != main_form::program;
  if (!main_dir.empty() && library) places.push_back(wanted);
  for (const std::u16string &place : places)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (name_fold(names[i]) == place) return i;
  return std::string::npos;
}

bool main_opens_windows(const entry &main) {
  if (name_form(main.display) != main_form::program) return false;
  try {
    pe_image image = module_read(main, main.display);
    return !image.dll && image.subsystem == pe_subsystem_gui;
  } catch (const pack_error &) {
    // Unreadable: the checks say why, where they run; without them the console launcher serves.
    return false;
  }
}

namespace {

// The DLLs in the --dll-path folders, by folded name: the first folder that holds a name wins.
class dll_folders {
 public:
  explicit dll_folders(const std::vector<fs::path> &folders) {
    for (const fs::path &folder : folders) {
      std::error_code error;
      for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::optional<std::u16string> name = utf8_to_utf16(it->path().filename().u8string());
        if (name && it->is_regular_file(error)) found_.emplace(name_fold(*name), it->path());
      }
      if (error) throw pack_error("--dll-path " + in_quotes(folder) + " cannot be read: " + error.message());
    }
  }
  const fs::path *find(const std::string &dll) const {
    auto it = found_.find(name_fold(import_units(dll)));
    return it == found_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::u16string, fs::path> found_;
};

}  // namespace

std::vector<std::string> program_check(std::vector<entry> &entries, const std::vector<std::string> &system_extra,
                                       const std::vector<fs::path> &dll_path) {
  const dll_folders folders(dll_path);
  const entry &main = entries.front();
  main_form form = main_form_of(main.display);
  pe_image main_image = module_read(main, std::string(main_noun(form)) + " " + in_quotes(main.display));
  main_check(main_image, form, main.display);
  const std::uint16_t machine = main_image.machine;
  // A DLL collected from --dll-path goes beside the main program, where the loader looks first.
  const std::u16string main_dir = directory_of(main.name);
  const std::string main_dir_display = main.display.substr(0, main.display.rfind('/') + 1);

  std::vector<std::u16string> names;
  for (const entry &e : entries) names.push_back(e.name);
  std::vector<bool> seen(entries.size(), false);
  seen[0] = true;
  struct module {
    std::size_t index;
    pe_image image;
  };
  std::deque<module> pending;
  pending.push_back({0, std::move(main_image)});
  // Every problem is gathered: a DLL missing (with every module that needs it, in the order
  // found), a module that cannot be read or is built for another machine.
  problem_list problems;
  std::vector<std::pair<std::string, std::string>> missing;  // DLL name, who needs it
  std::vector<std::string> added;
  // A packed or collected module that the walk reaches: checked, then its imports walked.
  auto reach = [&](std::size_t index, const std::string &what) {
    seen[index] = true;
    try {
      pe_image image = module_read(entries[index], what);
      if (image.machine != machine)
        problems.add(what + " is built for " + pe_machine_name(image.machine) + ", the " + main_noun(form) + " for " +
                     pe_machine_name(machine));
      else
        pending.push_back({index, std::move(image)});
    } catch (const pack_error &error) {
      problems.add(error.what());
    }
  };
  while (!pending.empty()) {
    module m = std::move(pending.front());
    pending.pop_front();
    const std::string importer = entries[m.index].display;
    for (int delayed = 0; delayed < 2; ++delayed) {
      const std::string how = delayed ? "delay-loaded by " : "imported by ";
      for (const std::string &dll : delayed ? m.image.delay_imports : m.image.imports) {
        std::size_t found = packed_find(names, dll);
        if (found == std::string::npos && !system_dll_is(dll, system_extra)) {
          if (const fs::path *source = folders.find(dll)) {
            // Named as the folder has it, as a packed file keeps its name.
            std::string file = source->filename().u8string();
            std::optional<std::u16string> units = utf8_to_utf16(file);
            if (units && name_problem(main_dir.empty() ? *units : main_dir + u"\\" + *units).empty()) {
              std::error_code error;
              entries.push_back({*source, main_dir.empty() ? *units : main_dir + u"\\" + *units,
                                 main_dir_display + file, fs::file_size(*source, error), ""});
              names.push_back(entries.back().name);
              seen.push_back(false);
              added.push_back(main_dir_display + file + " (" + source->u8string() + ")");
              found = entries.size() - 1;
            }
          }
        }
        if (found != std::string::npos) {
          if (!seen[found])
            reach(found, in_quotes(entries[found].display) + ", " + how + in_quotes(importer) + ",");
        } else if (!system_dll_is(dll, system_extra)) {
          missing.push_back({dll, how + in_quotes(importer)});
        }
      }
    }
  }

  // One line a missing DLL, naming every module that needs it.
  std::vector<std::string> reported;
  for (const auto &[dll, first_need] : missing) {
    std::u16string folded = name_fold(import_units(dll));
    if (std::find(reported.begin(), reported.end(), std::string(folded.begin(), folded.end())) != reported.end())
      continue;
    reported.push_back(std::string(folded.begin(), folded.end()));
    std::string needs;
    for (const auto &[other, need] : missing)
      if (name_fold(import_units(other)) == folded) needs += (needs.empty() ? "" : " and ") + need;
    std::string advice = runtime_dll_advice(dll);
    problems.add(in_quotes(dll) + ", " + needs + ", is " +
                 (advice.empty() ? "neither packed where Windows looks for it (beside the " + std::string(main_noun(form)) +
                                       (form == main_form::library ? " or at the top of the application directory" : "") +
                                       ") nor a system DLL: pack it, link it statically, give its folder with "
                                       "--dll-path, or name it with --system-dll if every target machine has it"
                                 : advice));
  }
  problems.throw_if_any();
  // The collected DLLs take their place in the order of names, behind the main program.
  std::sort(entries.begin() + 1, entries.end(), [](const entry &a, const entry &b) { return a.name < b.name; });
  return added;
}

}  // namespace pack
