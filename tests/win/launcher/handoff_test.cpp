// The hand-off to the main library, seen from outside: a copy of the helper, in a directory of
// its own, loads a fixture library from a scratch run directory and passes on what run_code
// returns. Its failures, which end before run_code, are tried in this process. Each case lays out its own directories: exe (the helper), run (the run directory),
// cwd (the helper's current directory) and path (a directory on PATH).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/handoff.h"
#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

const char load_failure_prefix[] = "Error, load DLL. ([Error ";

struct layout {
  std::wstring root, exe, run, cwd, path, helper;
};

layout layout_make(const std::wstring &tag) {
  layout l;
  l.root = proc_scratch_dir(tag);
  l.exe = l.root + L"\\exe";
  l.run = l.root + L"\\run";
  l.cwd = l.root + L"\\cwd";
  l.path = l.root + L"\\path";
  for (const std::wstring *dir : {&l.exe, &l.run, &l.cwd, &l.path}) {
    EXPECT_TRUE(CreateDirectoryW(dir->c_str(), nullptr)) << proc_narrow(*dir);
  }
  l.helper = l.exe + L"\\launcher_handoff_helper.exe";
  EXPECT_TRUE(CopyFileW(proc_sibling(L"launcher_handoff_helper.exe").c_str(), l.helper.c_str(),
                        FALSE));
  return l;
}

// Copies a fixture library built beside the tests into directory; returns the copy's path.
std::wstring fixture_copy(const std::wstring &name, const std::wstring &directory) {
  std::wstring target = directory + L"\\" + name;
  EXPECT_TRUE(CopyFileW(proc_sibling(L"handoff_fixtures\\" + name).c_str(), target.c_str(),
                        FALSE))
      << proc_narrow(name);
  return target;
}

// The helper takes the run directory, the main-library path and then any further arguments.
proc_result handoff_run(const layout &l, const std::wstring &main_library,
                        const std::vector<std::wstring> &more = {},
                        const proc_options &options = {}) {
  std::vector<std::wstring> args = {l.run, main_library};
  args.insert(args.end(), more.begin(), more.end());
  return proc_run_args(l.helper, args, options);
}

TEST(main_library_handoff, run_code_gets_the_arguments_and_its_path_and_its_result_is_the_exit_code) {
  struct code_case {
    std::wstring code;
    DWORD exit_code;
  };
  const code_case cases[] = {{L"7", 7}, {L"0", 0}, {L"-3", 0xFFFFFFFD}};
  for (const code_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.code));
    layout l = layout_make(L"handoff");
    std::wstring main_library = fixture_copy(L"fixture_main.dll", l.run);
    std::vector<std::wstring> more = {c.code, L"two words", L"Gr\u00fc\u00dfe"};
    proc_result result = handoff_run(l, main_library, more);
    EXPECT_EQ(result.exit_code, c.exit_code);
    std::wstring expected = L"argc=6\nargv=" + l.helper + L"\nargv=" + l.run + L"\nargv=" +
                            main_library + L"\n";
    for (const std::wstring &argument : more) expected += L"argv=" + argument + L"\n";
    // The third argument is the absolute path the library was loaded from.
    expected += L"library=" + main_library + L"\nmodule=" + main_library + L"\n";
    EXPECT_EQ(result.out, proc_narrow(expected));
    EXPECT_EQ(result.err, "");
    proc_tree_remove(l.root);
  }
}

// A kept run directory's main library is the file its check held: the library the system mapped
// must be that file. The same file passes, and the process is run_code's from there on.
TEST(main_library_handoff, a_checked_main_library_that_is_the_file_checked_runs) {
  layout l = layout_make(L"handoff");
  std::wstring main_library = fixture_copy(L"fixture_main.dll", l.run);
  proc_options options;
  options.env[L"STOWAWAY_TEST_CHECKED_FILE"] = main_library;
  proc_result result = handoff_run(l, main_library, {L"5"}, options);
  EXPECT_EQ(result.exit_code, 5u) << result.err;
  EXPECT_NE(result.out.find("argc=4"), std::string::npos) << result.out;
  proc_tree_remove(l.root);
}

// The hand-off's failures, tried in this process: each comes back as the failure the launcher
// ends with ("Error, DLL entry point not found.", the system's load error, a mapped library
// that is not the file checked: another file of the same bytes, a copy a path could lead to
// instead), and run_code is never reached.
TEST(main_library_handoff, failures_come_back_before_run_code) {
  struct failure_case {
    const char *what;
    const wchar_t *fixture;        // copied into the run directory as the main library
    const char *content;           // written as main.dll instead, when no fixture
    bool checked_copy;             // the check holds a copy of the main library, not itself
    failure_kind kind;
    const char *message;
    DWORD code;
  };
  const failure_case cases[] = {
      {"library without run_code", L"fixture_no_export.dll", nullptr, false, FAILURE_MESSAGE,
       "Error, DLL entry point not found.", 0},
      {"the check holds another file", L"fixture_main.dll", nullptr, true, FAILURE_RUN_DIR_MOVED, nullptr, 0},
      {"missing file", nullptr, nullptr, false, FAILURE_OS_ERROR, "Error, load DLL.", ERROR_MOD_NOT_FOUND},
      {"not a library", nullptr, "these bytes are no library\r\n", false, FAILURE_OS_ERROR, "Error, load DLL.",
       ERROR_BAD_EXE_FORMAT},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    layout l = layout_make(L"handoff");
    std::wstring main_library = c.fixture != nullptr ? fixture_copy(c.fixture, l.run) : l.run + L"\\main.dll";
    if (c.content != nullptr) {
      HANDLE file = CreateFileW(main_library.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, c.content, (DWORD)strlen(c.content), &written, nullptr);
      CloseHandle(file);
    }
    HANDLE checked = NULL;
    if (c.checked_copy) {
      std::wstring copy = fixture_copy(c.fixture, l.cwd);
      checked = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(checked, INVALID_HANDLE_VALUE);
    }
    wchar_t *argv[] = {const_cast<wchar_t *>(L"launcher"), nullptr};
    int result = -1;
    failure outcome = main_library_run(1, argv, l.run.c_str(), main_library.c_str(), checked, &result);
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.message != nullptr) {
      EXPECT_STREQ(outcome.message, c.message);
    }
    EXPECT_EQ((DWORD)outcome.code, c.code);
    if (c.kind == FAILURE_RUN_DIR_MOVED) {
      EXPECT_EQ(std::wstring(outcome.subject), l.run);
    }
    EXPECT_EQ(result, -1) << "run_code was called";
    // What the failed hand-off loaded stays mapped in this process until let go.
    if (HMODULE loaded = GetModuleHandleW(main_library.c_str())) FreeLibrary(loaded);
    if (checked != NULL) CloseHandle(checked);
    proc_tree_remove(l.root);
  }
}

// The main library's imports are looked for beside it, in the run directory and in the system
// directory only: a copy of the import in the launcher's own directory, in the current
// directory or on PATH is not taken.
TEST(main_library_handoff, dependencies_come_from_the_run_directory_only) {
  enum place { BESIDE_MAIN, RUN_DIR_ABOVE_MAIN, EXE_DIR, CURRENT_DIR, PATH_DIR };
  struct dependency_case {
    const char *name;
    place where;
    bool loads;
  };
  const dependency_case cases[] = {
      {"beside the main library", BESIDE_MAIN, true},
      // The main library in a subdirectory finds its import through the user directory.
      {"in the run directory, main library below it", RUN_DIR_ABOVE_MAIN, true},
      {"beside the launcher only", EXE_DIR, false},
      {"in the current directory only", CURRENT_DIR, false},
      {"on PATH only", PATH_DIR, false},
  };
  for (const dependency_case &c : cases) {
    SCOPED_TRACE(c.name);
    layout l = layout_make(L"handoff");
    std::wstring main_dir = l.run;
    if (c.where == RUN_DIR_ABOVE_MAIN) {
      main_dir = l.run + L"\\lib";
      ASSERT_TRUE(CreateDirectoryW(main_dir.c_str(), nullptr));
    }
    std::wstring main_library = fixture_copy(L"fixture_uses_dep.dll", main_dir);
    const std::wstring dependency_dir[] = {l.run, l.run, l.exe, l.cwd, l.path};
    std::wstring dependency = fixture_copy(L"fixture_dep.dll", dependency_dir[c.where]);
    proc_options options;
    options.cwd = l.cwd;
    wchar_t path_value[32767] = L"";
    GetEnvironmentVariableW(L"PATH", path_value, 32767);
    options.env[L"PATH"] = l.path + L";" + path_value;
    proc_result result = handoff_run(l, main_library, {}, options);
    if (c.loads) {
      EXPECT_EQ(result.exit_code, 42u);
      EXPECT_EQ(result.out, proc_narrow(L"dep=" + dependency + L"\n"));
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.exit_code, 2u);
      EXPECT_EQ(result.out, "");
      // The system's message as it is, and a line that names the library not found.
      EXPECT_EQ(result.err, load_failure_prefix + std::to_string(ERROR_MOD_NOT_FOUND) + "] " +
                                proc_system_text(ERROR_MOD_NOT_FOUND) + ")\r\n" +
                                "Error, 'fixture_dep.dll' needed by 'fixture_uses_dep.dll' was not found.\r\n");
    }
    proc_tree_remove(l.root);
  }
}

// The name the line gives is read from the import table as bytes, whatever they are: one that
// holds a control character is shown escaped, on the line's one line. The fixture's import of
// fixture_dep.dll is renamed in a copy, to a name of the same length.
TEST(main_library_handoff, missing_import_named_with_control_characters_is_named_on_one_line) {
  struct renamed_case {
    const char *what;
    std::string name;     // replaces "fixture_dep.dll" in the import table
    std::string printed;  // as the line shows it
  };
  const renamed_case cases[] = {
      {"newline", "fixture\ndep.dll", "fixture\\x0adep.dll"},
      {"tab", "fixture\tdep.dll", "fixture\\x09dep.dll"},
      // A byte of 0x80 to 0x9F is a C1 control character once widened; one of 0xA0 or more is
      // printed as the byte it is.
      {"byte in the C1 range", "fixture\x9b" "dep.dll", "fixture\\x9b" "dep.dll"},
      {"byte above the C1 range", "fixture\xe9" "dep.dll", "fixture\xe9" "dep.dll"},
  };
  const std::string original = std::string("fixture_dep.dll") + '\0';
  const std::string image = file_read(proc_sibling(L"handoff_fixtures\\fixture_uses_dep.dll"));
  const std::size_t at = image.find(original);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image.find(original, at + 1), std::string::npos) << "one import name to rename";
  for (const renamed_case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.name.size() + 1, original.size());
    layout l = layout_make(L"handoff");
    std::string renamed = image;
    renamed.replace(at, c.name.size(), c.name);
    std::wstring main_library = l.run + L"\\fixture_uses_dep.dll";
    ASSERT_TRUE(file_write(main_library, renamed));
    fixture_copy(L"fixture_dep.dll", l.run);  // under its own name, not the one imported
    proc_result result = handoff_run(l, main_library);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, load_failure_prefix + std::to_string(ERROR_MOD_NOT_FOUND) + "] " +
                              proc_system_text(ERROR_MOD_NOT_FOUND) + ")\r\n" + "Error, '" + c.printed +
                              "' needed by 'fixture_uses_dep.dll' was not found.\r\n");
    proc_tree_remove(l.root);
  }
}

// A library missing below a packed one: the main library's import, packed beside it, imports a
// library that is nowhere (its import of KERNEL32.dll renamed in a copy). The line names that
// library and the packed one that needs it, not the main library.
TEST(main_library_handoff, a_library_missing_below_a_packed_one_is_named_with_who_needs_it) {
  layout l = layout_make(L"handoff");
  std::wstring main_library = fixture_copy(L"fixture_uses_dep.dll", l.run);
  std::string dependency = file_read(proc_sibling(L"handoff_fixtures\\fixture_dep.dll"));
  const std::string original = std::string("KERNEL32.dll") + '\0';
  const std::size_t at = dependency.find(original);
  ASSERT_NE(at, std::string::npos);
  dependency.replace(at, original.size() - 1, "KERNELXX.dll");
  ASSERT_TRUE(file_write(l.run + L"\\fixture_dep.dll", dependency));
  proc_result result = handoff_run(l, main_library);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, load_failure_prefix + std::to_string(ERROR_MOD_NOT_FOUND) + "] " +
                            proc_system_text(ERROR_MOD_NOT_FOUND) + ")\r\n" +
                            "Error, 'KERNELXX.dll' needed by 'fixture_dep.dll' was not found.\r\n");
  proc_tree_remove(l.root);
}

// A system library that the launcher has not loaded already (winhttp.dll; version.dll, say, is
// loaded by then and would be found whatever the flags) comes from the system directory.
TEST(main_library_handoff, system_libraries_come_from_the_system_directory) {
  layout l = layout_make(L"handoff");
  std::wstring main_library = fixture_copy(L"fixture_uses_system.dll", l.run);
  proc_result result = handoff_run(l, main_library);
  EXPECT_EQ(result.exit_code, 43u) << result.err;
  wchar_t system_dir[MAX_PATH] = L"";
  GetSystemDirectoryW(system_dir, MAX_PATH);
  const std::string expected = proc_narrow(L"system=" + std::wstring(system_dir) + L"\\winhttp.dll\n");
  // File names compare without regard to case; the module name need not share the spelling of
  // the system directory.
  EXPECT_EQ(CompareStringOrdinal(proc_wide(result.out).c_str(), -1, proc_wide(expected).c_str(), -1, TRUE),
            CSTR_EQUAL)
      << result.out;
  EXPECT_EQ(result.err, "");
  proc_tree_remove(l.root);
}

}  // namespace
