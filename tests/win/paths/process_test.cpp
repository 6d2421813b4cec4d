// Path templates in processes of their own (paths_helper): abnormal ends, the entry point's
// argv[0] and {RANDOM} across starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

const std::wstring helper = proc_sibling(L"paths_helper.exe");

struct abnormal_case {
  const char *what;
  std::vector<std::wstring> args;
  std::map<std::wstring, std::optional<std::wstring>> env;
};

// Each ends through the standard abort with nothing on standard output: no cut value, no
// partial result.
TEST(paths_process, abnormal_ends) {
  const abnormal_case cases[] = {
      {"folder path longer than the room", {L"expand", L"8", L"{HOME}"}, {}},
      {"build text longer than the room", {L"expand", L"14", L"{COMPANY}"}, {}},
      {"argv[0] longer than the room", {L"expand", L"6", L"ab{PROGRAM}"}, {}},
      {"stored value longer than the room", {L"expand", L"4", L"{RANDOM}"},
       {{L"TOLVAR_ONEFILE_RANDOM", L"abcd"}}},
      {"parent id with a letter", {L"expand", L"4096", L"{PID}"}, {{L"TOLVAR_ONEFILE_PARENT", L"12a4"}}},
      {"parent id with a leading blank", {L"expand", L"4096", L"{PID}"}, {{L"TOLVAR_ONEFILE_PARENT", L" 42"}}},
      {"parent id with a sign", {L"expand", L"4096", L"{PID}"}, {{L"TOLVAR_ONEFILE_PARENT", L"+42"}}},
  };
  for (const abnormal_case &c : cases) {
    SCOPED_TRACE(c.what);
    proc_result result = proc_run_args(helper, c.args, proc_options_clean(c.env));
    EXPECT_TRUE(proc_aborted(result.exit_code)) << std::hex << result.exit_code;
    EXPECT_EQ(result.out, "");
  }
}

TEST(paths_process, parent_id_of_digits_is_kept) {
  proc_result result = proc_run_args(helper, {L"expand", L"4096", L"{PID}"},
                                     proc_options_clean({{L"TOLVAR_ONEFILE_PARENT", L"0042"}}));
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(proc_lines(result.out), std::vector<std::string>{"1|0042"});
}

// The {RANDOM} text comes from the system's generator afresh in every start: independent
// processes (each without a stored value) all get different texts. Five texts of 66 random bits
// collide by chance with a probability far below anything measurable; a fixed source repeats.
TEST(paths_process, random_differs_between_starts) {
  std::set<std::string> texts;
  for (int start = 0; start < 5; start++) {
    proc_result result = proc_run_args(helper, {L"expand", L"4096", L"{RANDOM}"}, proc_options_clean());
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> out = proc_lines(result.out);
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
TEST(paths_process, program_from_entry_argv0) {
  const argv0_case cases[] = {
      {L"C:\\Apps\\Tool.EXE", "1|C:\\Apps\\Tool.EXE|C:\\Apps\\Tool|C:\\Apps"},
      {L"tool", "1|tool|tool|tool"},
      {L".exe", "1|.exe||.exe"},
  };
  for (const argv0_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.argv0));
    std::wstring command_line = proc_quote(c.argv0) + L" expand 4096 {PROGRAM}|{PROGRAM_BASE}|{PROGRAM_DIR}";
    proc_result result = proc_run(helper, command_line, proc_options_clean());
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(proc_lines(result.out), std::vector<std::string>{c.text});
  }
}

}  // namespace
