// Pack-time checks of the main program and the DLLs it reaches, so that what would fail on the
// user's machine (a missing DLL, a C++ run_code, a window program) is refused here, by name.
#include "pack/program.h"

#include <algorithm>
#include <deque>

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

void program_check(const std::vector<entry> &entries, const std::vector<std::string> &system_extra) {
  const entry &main = entries.front();
  main_form form = main_form_of(main.display);
  pe_image main_image = module_read(main, std::string(main_noun(form)) + " " + in_quotes(main.display));
  main_check(main_image, form, main.display);
  const std::uint16_t machine = main_image.machine;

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
  while (!pending.empty()) {
    module m = std::move(pending.front());
    pending.pop_front();
    const std::string &importer = entries[m.index].display;
    for (int delayed = 0; delayed < 2; ++delayed) {
      const char *how = delayed ? "delay-loaded by" : "imported by";
      for (const std::string &dll : delayed ? m.image.delay_imports : m.image.imports) {
        std::size_t found = packed_find(names, dll);
        if (found != std::string::npos) {
          if (seen[found]) continue;
          seen[found] = true;
          std::string what = in_quotes(entries[found].display) + ", " + how + " " + in_quotes(importer) + ",";
          pe_image image = module_read(entries[found], what);
          if (image.machine != machine)
            throw pack_error(what + " is built for " + pe_machine_name(image.machine) + ", the " +
                             main_noun(form) + " for " + pe_machine_name(machine));
          pending.push_back({found, std::move(image)});
        } else if (!system_dll_is(dll, system_extra)) {
          throw pack_error(in_quotes(dll) + ", " + how + " " + in_quotes(importer) +
                           ", is neither packed where Windows looks for it (beside the " + main_noun(form) +
                           (form == main_form::library ? " or at the top of the application directory" : "") +
                           ") nor a system DLL: pack it, link it "
                           "statically, or name it with --system-dll if every target machine has it");
        }
      }
    }
  }
}

}  // namespace pack
