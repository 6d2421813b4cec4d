// The run directory's path in processes of its own (run_dir_helper): a computed path made
// absolute, the abnormal ends of one that cannot be, and a parent run and its child computing
// the same run directory.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

const std::wstring helper = proc_sibling(L"run_dir_helper.exe");

// The temporary directory without its trailing backslash.
std::string temp_dir_trimmed() {
  wchar_t buffer[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring text = buffer;
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return proc_narrow(text);
}

struct normalise_case {
  std::wstring text;
  std::string absolute;  // <CWD> for the helper's working directory
};

TEST(run_dir_compute, run_directory_made_absolute) {
  const std::wstring cwd = proc_scratch_dir(L"normalise");
  const normalise_case cases[] = {
      {L"sub\\dir", "<CWD>\\sub\\dir"},
      {L"a/b/../c", "<CWD>\\a\\c"},
      {L"C:\\x\\.\\y\\..\\z", "C:\\x\\z"},
  };
  for (const normalise_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.text));
    proc_options options = proc_options_clean();
    options.cwd = cwd;
    proc_result result = proc_run_args(helper, {L"normalise", c.text}, options);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    std::string expected = c.absolute;
    if (expected.rfind("<CWD>", 0) == 0) expected.replace(0, 5, proc_narrow(cwd));
    EXPECT_EQ(proc_lines(result.out), std::vector<std::string>{expected});
  }

  // The absolute path fills the 4096-unit buffer with its NUL; one unit more does not fit.
  const std::wstring fits(4095 - (cwd.size() + 1), L'r');
  proc_options options = proc_options_clean();
  options.cwd = cwd;
  proc_result longest = proc_run_args(helper, {L"normalise", fits}, options);
  EXPECT_EQ(longest.exit_code, 0u) << longest.err;
  EXPECT_EQ(proc_lines(longest.out), std::vector<std::string>{proc_narrow(cwd + L"\\" + fits)});
  proc_result too_long = proc_run_args(helper, {L"normalise", fits + L"r"}, options);
  EXPECT_TRUE(proc_aborted(too_long.exit_code)) << std::hex << too_long.exit_code;
  EXPECT_EQ(too_long.out, "");
  proc_tree_remove(cwd);

  // An empty run directory ends the same way, with nothing on standard output.
  proc_result empty = proc_run_args(helper, {L"normalise", L""}, proc_options_clean());
  EXPECT_TRUE(proc_aborted(empty.exit_code)) << std::hex << empty.exit_code;
  EXPECT_EQ(empty.out, "");
}

// A parent run publishes its id and makes the time and random texts; its child, started with
// the inherited environment, recognises the parent and arrives at the same directory though
// its own id differs. Stale values handed to the parent are discarded by its set-up.
TEST(run_dir_compute, parent_and_child_agree_on_run_directory) {
  proc_result result = proc_run_args(
      helper, {L"rundir"},
      proc_options_clean({{L"TOLVAR_ONEFILE_RANDOM", L"stale"}, {L"TOLVAR_ONEFILE_TIME_US", L"stale"}}));
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  std::vector<std::string> out = proc_lines(result.out);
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
