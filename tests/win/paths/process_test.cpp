// Path templates in processes of their own (paths_helper): abnormal ends, the entry point's
// argv[0], a failing temporary-path query, run-directory normalisation, and a parent run and
// its child computing the same run directory.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

const std::wstring helper = proc_sibling(L"paths_helper.exe");

// The helper's environment: this process's, without any run-identity values, plus extra.
proc_options clean_options(std::map<std::wstring, std::optional<std::wstring>> extra = {}) {
  proc_options options;
  for (const wchar_t *name : {L"TOLVAR_ONEFILE_PARENT", L"TOLVAR_ONEFILE_START",
                              L"TOLVAR_ONEFILE_TIME_US", L"TOLVAR_ONEFILE_RANDOM"}) {
    options.env[name] = std::nullopt;
  }
  for (const auto &[name, value] : extra) options.env[name] = value;
  return options;
}

// Output lines without their CR LF.
std::vector<std::string> lines(const std::string &out) {
  std::vector<std::string> result;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

std::string temp_dir_trimmed() {
  wchar_t buffer[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring text = buffer;
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return proc_narrow(text);
}

struct abnormal_case {
  const char *what;
  std::vector<std::wstring> args;
  std::map<std::wstring, std::optional<std::wstring>> env;
};

// Each ends through the standard abort with nothing on standard output: no cut value, no
// partial result.
TEST(PathsProcess, AbnormalEnds) {
  const abnormal_case cases[] = {
      {"folder path longer than the room", {L"expand", L"8", L"{HOME}"}, {}},
      {"build text longer than the room", {L"expand", L"14", L"{COMPANY}"}, {}},
      {"argv[0] longer than the room", {L"expand", L"6", L"ab{PROGRAM}"}, {}},
      {"stored value longer than the room", {L"expand", L"4", L"{RANDOM}"},
       {{L"TOLVAR_ONEFILE_RANDOM", L"abcd"}}},
      {"no first argument for PROGRAM", {L"expand-noprogram", L"4096", L"{PROGRAM}"}, {}},
      {"no first argument for PROGRAM_DIR", {L"expand-noprogram", L"4096", L"{PROGRAM_DIR}"}, {}},
      {"parent id with a letter", {L"expand", L"4096", L"{PID}"}, {{L"TOLVAR_ONEFILE_PARENT", L"12a4"}}},
      {"parent id with a leading blank", {L"expand", L"4096", L"{PID}"}, {{L"TOLVAR_ONEFILE_PARENT", L" 42"}}},
      {"parent id with a sign", {L"expand", L"4096", L"{PID}"}, {{L"TOLVAR_ONEFILE_PARENT", L"+42"}}},
      {"empty run directory", {L"normalise", L""}, {}},
  };
  for (const abnormal_case &c : cases) {
    SCOPED_TRACE(c.what);
    proc_result result = proc_run_args(helper, c.args, clean_options(c.env));
    EXPECT_TRUE(proc_aborted(result.exit_code)) << std::hex << result.exit_code;
    EXPECT_EQ(result.out, "");
  }
}

TEST(PathsProcess, ParentIdOfDigitsIsKept) {
  proc_result result = proc_run_args(helper, {L"expand", L"4096", L"{PID}"},
                                     clean_options({{L"TOLVAR_ONEFILE_PARENT", L"0042"}}));
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(lines(result.out), std::vector<std::string>{"1|0042"});
}

// The {RANDOM} text comes from the system's generator afresh in every start: independent
// processes (each without a stored value) all get different texts. Five texts of 66 random bits
// collide by chance with a probability far below anything measurable; a fixed source repeats.
TEST(PathsProcess, RandomDiffersBetweenStarts) {
  std::set<std::string> texts;
  for (int start = 0; start < 5; start++) {
    proc_result result = proc_run_args(helper, {L"expand", L"4096", L"{RANDOM}"}, clean_options());
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> out = lines(result.out);
    ASSERT_EQ(out.size(), 1u) << result.out;
    ASSERT_EQ(out[0].size(), 2u + 11u) << out[0];  // "1|" and the text
    EXPECT_TRUE(texts.insert(out[0]).second) << "repeated: " << out[0];
  }
}

struct argv0_case {
  std::wstring argv0;
  const char *text;
};

// The program variables come from the entry point's argv[0] as the command line gives it,
// not from the module's file name.
TEST(PathsProcess, ProgramFromEntryArgv0) {
  const argv0_case cases[] = {
      {L"C:\\Apps\\Tool.EXE", "1|C:\\Apps\\Tool.EXE|C:\\Apps\\Tool|C:\\Apps"},
      {L"tool", "1|tool|tool|tool"},
      {L".exe", "1|.exe||.exe"},
  };
  for (const argv0_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.argv0));
    std::wstring command_line = proc_quote(c.argv0) + L" expand 4096 {PROGRAM}|{PROGRAM_BASE}|{PROGRAM_DIR}";
    proc_result result = proc_run(helper, command_line, clean_options());
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(lines(result.out), std::vector<std::string>{c.text});
  }
}

// With TMP and TEMP longer than any path buffer the temporary-path query cannot deliver, so
// the expansion fails, keeping the text before {TEMP}: a run directory must not land in
// the root of the current drive. Wine refuses a TMP of more than MAX_PATH units outright
// (result 0, error 206, no fallback to TEMP); real Windows reports the size it would need,
// which exceeds the room offered. Both take the same way.
TEST(PathsProcess, FailingTempQueryFailsTheExpansion) {
  const std::wstring too_long = L"C:\\" + std::wstring(5000, L't');
  proc_result result = proc_run_args(helper, {L"expand", L"4096", L"X\\{TEMP}"},
                                     clean_options({{L"TMP", too_long}, {L"TEMP", too_long}}));
  EXPECT_EQ(result.exit_code, 0u) << result.err;
  EXPECT_EQ(lines(result.out), std::vector<std::string>{"0|X\\"});
}

struct normalise_case {
  std::wstring text;
  std::string absolute;  // <CWD> for the helper's working directory
};

TEST(PathsProcess, RunDirectoryMadeAbsolute) {
  const std::wstring cwd = proc_scratch_dir(L"normalise");
  const normalise_case cases[] = {
      {L"sub\\dir", "<CWD>\\sub\\dir"},
      {L"a/b/../c", "<CWD>\\a\\c"},
      {L"C:\\x\\.\\y\\..\\z", "C:\\x\\z"},
  };
  for (const normalise_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.text));
    proc_options options = clean_options();
    options.cwd = cwd;
    proc_result result = proc_run_args(helper, {L"normalise", c.text}, options);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    std::string expected = c.absolute;
    if (expected.rfind("<CWD>", 0) == 0) expected.replace(0, 5, proc_narrow(cwd));
    EXPECT_EQ(lines(result.out), std::vector<std::string>{expected});
  }

  // The absolute path fills the 4096-unit buffer with its NUL; one unit more does not fit.
  const std::wstring fits(4095 - (cwd.size() + 1), L'r');
  proc_options options = clean_options();
  options.cwd = cwd;
  proc_result longest = proc_run_args(helper, {L"normalise", fits}, options);
  EXPECT_EQ(longest.exit_code, 0u) << longest.err;
  EXPECT_EQ(lines(longest.out), std::vector<std::string>{proc_narrow(cwd + L"\\" + fits)});
  proc_result too_long = proc_run_args(helper, {L"normalise", fits + L"r"}, options);
  EXPECT_TRUE(proc_aborted(too_long.exit_code)) << std::hex << too_long.exit_code;
  EXPECT_EQ(too_long.out, "");
  proc_tree_remove(cwd);
}

// A parent run publishes its id and makes the time and random texts; its child, started with
// the inherited environment, recognises the parent and arrives at the same directory though
// its own id differs. Stale values handed to the parent are discarded by its set-up.
TEST(PathsProcess, ParentAndChildAgreeOnRunDirectory) {
  proc_result result = proc_run_args(
      helper, {L"rundir"},
      clean_options({{L"TOLVAR_ONEFILE_RANDOM", L"stale"}, {L"TOLVAR_ONEFILE_TIME_US", L"stale"}}));
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  std::vector<std::string> out = lines(result.out);
  ASSERT_EQ(out.size(), 2u) << result.out;

  const std::regex line_shape(R"((parent|child) (\d+) (.*))");
  std::smatch parent, child;
  ASSERT_TRUE(std::regex_match(out[0], parent, line_shape)) << out[0];
  ASSERT_TRUE(std::regex_match(out[1], child, line_shape)) << out[1];
  EXPECT_EQ(parent[1], "parent");
  EXPECT_EQ(child[1], "child");
  EXPECT_NE(parent[2], child[2]);
  EXPECT_EQ(parent[3], child[3]);

  const std::string prefix = temp_dir_trimmed() + "\\onefile_";
  const std::string run_dir = parent[3];
  ASSERT_EQ(run_dir.rfind(prefix, 0), 0u) << run_dir;
  const std::regex identity_shape(R"((\d+)_(\d{6})_([A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]))");
  std::smatch identity;
  ASSERT_TRUE(std::regex_match(run_dir.cbegin() + (long)prefix.size(), run_dir.cend(), identity, identity_shape))
      << run_dir;
  EXPECT_EQ(identity[1], parent[2]);  // the parent's id, in both
}

}  // namespace
