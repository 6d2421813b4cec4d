// The main program and the DLLs it loads, checked at pack time as Windows will load them on the
// user's machine: its form (a main library exporting run_code, or a console or window program), and every
// import of every packed module it reaches either packed where the loader looks or part of
// Windows.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/collect.h"

namespace pack {

// How the launcher runs the main program, told by its name: a main library (.dll) is loaded
// and its run_code called; a main program (.exe) is started as the child.
enum class main_form { library, program };

// The form of a main name, matched without regard to case; throws pack_error when the name ends
// in neither ".dll" nor ".exe" (the launcher could run neither).
main_form main_form_of(const std::string &name);
// The form a file name gives: library for ".dll", program for ".exe" (without regard to case),
// nullopt for anything else.
std::optional<main_form> name_form(const std::string &name);
// "main library" or "main program", for messages.
const char *main_noun(main_form form);

// True when main is a main program (.exe) of the GUI subsystem: one that opens windows, not a
// console, and gets the windowed launcher unless told otherwise. False for anything else, also
// for a file that is no program.
bool main_opens_windows(const entry &main);

// Checks the entries (main program first) as they will lie in the run directory, reading each
// module from its source file. Refused, with one line naming the module and what is wrong:
// a main program that is not an image the launcher can run (an x86-64 DLL exporting run_code
// by that exact name, or an x86-64 or x86 console or window (GUI) program). Then every import
// and delay-load import, of the main program or of any packed DLL it reaches, must be packed
// where Windows looks for it (see packed_find) or be a system DLL (system_dll_is, with
// system_extra); one that is neither but lies in a folder of dll_path (the first that has it,
// matched without regard to case) is added to entries beside the main program, and its own
// imports are checked in turn. Every DLL still missing (with every module that needs it), and
// every module that cannot be read or is built for another machine, is reported in one
// pack_error. Returns what was added, each as "NAME (SOURCE)"; entries stay ordered.
std::vector<std::string> program_check(std::vector<entry> &entries, const std::vector<std::string> &system_extra,
                                       const std::vector<std::filesystem::path> &dll_path);

// The index of the packed file that Windows loads for a DLL name imported by a module of the
// application whose main program is names[0]: a file of that name (without regard to case) in
// the main program's own directory; for a main library, else at the top of the run directory,
// which the launcher adds to the search. npos when none is.
std::size_t packed_find(const std::vector<std::u16string> &names, const std::string &dll);

}  // namespace pack
