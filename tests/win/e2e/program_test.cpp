// A console program packed as it is (program_app.cpp, with a library it imports and a data
// file below it): the parent run unpacks it and starts it as its child, with the command line
// exactly as typed and the caller's current directory, passes its exit code through and
// removes the run directory, as for a main library.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

// A scratch directory for each run's TEMP (and, where a test wants one, its current folder),
// removed however the test ends.
class program_form : public testing::Test {
 protected:
  void SetUp() override {
    temp_ = proc_scratch_dir(L"program");
    cwd_ = proc_scratch_dir(L"program-cwd");
  }
  void TearDown() override {
    proc_tree_remove(temp_);
    proc_tree_remove(cwd_);
  }
  // Runs the launcher with the raw command line typed, from cwd_, TEMP at temp_.
  proc_result launcher_run(const std::wstring &typed) {
    proc_options options;
    options.env[L"TMP"] = temp_;
    options.env[L"TEMP"] = temp_;
    options.cwd = cwd_;
    return proc_run(proc_sibling(L"e2e_program.exe"), typed, options);
  }
  std::wstring temp_, cwd_;
};

// The program's arguments are the launcher's exactly as typed: the first one as the user typed
// the launcher (so usage texts show the name the user knows), the rest whatever their quoting
// and characters, empty ones included. It finds what was packed beside it, runs in the caller's
// current folder, and the run directory is gone afterwards.
TEST_F(program_form, the_program_gets_the_command_line_as_typed_and_what_was_packed) {
  proc_result r = launcher_run(L"e2e_program args \"\" \"two words\" \"q\\\"uote\" \u03a9mega\u00fc "
                               L"C:\\trail\\ where env dep data");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(line_value(r.out, "argv[0]"), "e2e_program");
  EXPECT_EQ(line_value(r.out, "argv[1]"), "args");
  EXPECT_EQ(line_value(r.out, "argv[2]"), "");
  EXPECT_EQ(line_value(r.out, "argv[3]"), "two words");
  EXPECT_EQ(line_value(r.out, "argv[4]"), "q\"uote");
  EXPECT_EQ(line_value(r.out, "argv[5]"), "\xce\xa9mega\xc3\xbc");
  EXPECT_EQ(line_value(r.out, "argv[6]"), "C:\\trail\\");
  EXPECT_EQ(line_value(r.out, "argv[7]"), "where");
  EXPECT_EQ(line_value(r.out, "argv[10]"), "data");
  EXPECT_EQ(r.out.find("argv[11]"), std::string::npos);
  // Started from the run directory under TEMP, in the caller's folder.
  std::string program = line_value(r.out, "program");
  EXPECT_NE(program.find("\\onefile_"), std::string::npos) << program;
  EXPECT_EQ(program.substr(program.size() - 16), "\\program_app.exe") << program;
  EXPECT_EQ(line_value(r.out, "cwd"), proc_narrow(cwd_));
  std::wstring bin = proc_sibling(L"");
  bin.pop_back();
  EXPECT_EQ(line_value(r.out, "TOLVAR_ONEFILE_DIRECTORY"), proc_narrow(bin));
  EXPECT_EQ(line_value(r.out, "TOLVAR_ORIGINAL_ARGV0"), "e2e_program");
  EXPECT_EQ(line_value(r.out, "dep"), "found beside the program");
  EXPECT_EQ(line_value(r.out, "data"), "packed beside the program");
  EXPECT_TRUE(dir_entries(temp_).empty());
}

// The program's exit code is the launcher's, whatever it is, and every run cleans up.
TEST_F(program_form, the_programs_exit_code_is_the_launchers) {
  for (unsigned long code : {0ul, 1ul, 2ul, 7ul, 255ul, 0xC0000409ul, 0xFFFFFFFFul}) {
    proc_result r = launcher_run(L"e2e_program exit=" + std::to_wstring(code));
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir_entries(temp_).empty()) << code;
  }
}

// A program that cannot start because a library it imports is missing: its status is passed
// through (Windows' own for a missing library), and a line names the library and who needs it.
TEST_F(program_form, a_library_the_program_misses_is_named) {
  proc_options options;
  options.env[L"TMP"] = temp_;
  options.env[L"TEMP"] = temp_;
  proc_result r = proc_run(proc_sibling(L"e2e_program_nodep.exe"), L"e2e_program_nodep out=x", options);
  EXPECT_EQ(r.exit_code, 0xC0000135u);  // STATUS_DLL_NOT_FOUND
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error, 'program_dep.dll' needed by 'program_app.exe' was not found.\r\n");
  EXPECT_TRUE(dir_entries(temp_).empty());
}

}  // namespace
