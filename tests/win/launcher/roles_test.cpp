// Role detection from the outside: a helper runs it with a chosen TOLVAR_ONEFILE_PARENT and
// prints the role, the marker and the variables afterwards. Peers are live processes whose ids
// the cases name: the same executable, another executable, a copy of the same executable, and
// the same copy started through another spelling of its directory.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Peers are started through the shared test support.
using peer = proc_peer;

// The helper, a copy of it in a directory with a long name, and the copy's short spelling.
class roles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    helper_ = proc_sibling(L"launcher_role_helper.exe");
    scratch_ = proc_scratch_dir(L"roles");
    const std::wstring dir = scratch_ + L"\\Launcher Copies With Long Names";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    copy_long_ = dir + L"\\Role Helper Copy.exe";
    ASSERT_TRUE(CopyFileW(helper_.c_str(), copy_long_.c_str(), FALSE));
    wchar_t short_dir[4096];
    DWORD n = GetShortPathNameW(dir.c_str(), short_dir, 4096);
    ASSERT_TRUE(n > 0 && n < 4096);
    copy_short_ = std::wstring(short_dir) + L"\\Role Helper Copy.exe";
  }
  static void TearDownTestSuite() { proc_tree_remove(scratch_); }

  static std::wstring helper_, scratch_, copy_long_, copy_short_;
};
std::wstring roles::helper_, roles::scratch_, roles::copy_long_, roles::copy_short_;

struct role_case {
  const char *label;
  std::wstring program;                // the detecting helper
  std::optional<std::wstring> marker;  // TOLVAR_ONEFILE_PARENT as it inherits it
  bool child;
};

// Runs the detecting helper with all four variables inherited and checks its report.
void role_check(const role_case &c) {
  proc_options options;
  options.env[L"TOLVAR_ONEFILE_PARENT"] = c.marker;
  options.env[L"TOLVAR_ONEFILE_START"] = L"2026-12-13_15-00-00";
  options.env[L"TOLVAR_ONEFILE_TIME_US"] = L"123456";
  options.env[L"TOLVAR_ONEFILE_RANDOM"] = L"AbCdEfGhIjK";
  proc_result r = proc_run_args(c.program, {L"detect"}, options);
  ASSERT_EQ(r.exit_code, 0u) << c.label;
  ASSERT_EQ(r.out.rfind("pid=", 0), 0u) << c.label << r.out;
  const std::string pid = r.out.substr(4, r.out.find("\r\n") - 4);
  std::string expected = "pid=" + pid + "\r\n";
  if (c.child) {
    // A child run keeps the marker and writes none of the variables.
    const std::string marker = proc_narrow(*c.marker);
    expected += "role=child\r\nmarker=" + marker + "\r\nTOLVAR_ONEFILE_PARENT=" + marker +
                "\r\nTOLVAR_ONEFILE_START=2026-12-13_15-00-00\r\nTOLVAR_ONEFILE_TIME_US=123456"
                "\r\nTOLVAR_ONEFILE_RANDOM=AbCdEfGhIjK\r\n";
  } else {
    // A parent run publishes its own id and drops the cached run-identity values.
    expected += "role=parent\r\nmarker=(none)\r\nTOLVAR_ONEFILE_PARENT=" + pid +
                "\r\nTOLVAR_ONEFILE_START absent\r\nTOLVAR_ONEFILE_TIME_US absent"
                "\r\nTOLVAR_ONEFILE_RANDOM absent\r\n";
  }
  EXPECT_EQ(r.out, expected) << c.label;
  EXPECT_EQ(r.err, "") << c.label;
}

// The malformed texts are built around the id of a live process of this very executable, so
// only the refusal of the text itself can make these parent runs.
TEST_F(roles, a_marker_that_is_not_one_whole_number_makes_a_parent_run) {
  peer same(helper_, L"sleep");
  const std::wstring pid = std::to_wstring(same.pid);
  const role_case cases[] = {
      {"absent", helper_, std::nullopt, false},
      {"empty", helper_, L"", false},
      {"digits then letter", helper_, pid + L"a", false},
      {"letter then digits", helper_, L"a" + pid, false},
      {"trailing blank", helper_, pid + L" ", false},
      {"decimal fraction", helper_, pid + L".0", false},
      {"above the 32-bit range", helper_, L"99999999999", false},
      {"below the 32-bit range", helper_, L"-99999999999", false},
  };
  for (const role_case &c : cases) role_check(c);
}

TEST_F(roles, an_id_of_no_live_process_of_this_executable_makes_a_parent_run) {
  peer other(proc_sibling(L"launcher_other_helper.exe"));
  peer copy(copy_long_, L"sleep");
  // An ended process whose handle is still open: its id cannot be reused, it can still be
  // opened, but it has no main module any more.
  peer ended_held(helper_, L"sleep");
  ended_held.release(true);
  // An ended process with no handle left: nothing to open under its id.
  DWORD gone_pid;
  {
    peer gone(helper_, L"sleep");
    gone_pid = gone.pid;
  }
  const role_case cases[] = {
      {"another executable", helper_, std::to_wstring(other.pid), false},
      // A copy is another file, even with the same contents.
      {"a copy of this executable", helper_, std::to_wstring(copy.pid), false},
      {"ended, handle held", helper_, std::to_wstring(ended_held.pid), false},
      {"ended, no handle", helper_, std::to_wstring(gone_pid), false},
      {"the idle process", helper_, L"0", false},
  };
  for (const role_case &c : cases) role_check(c);
}

TEST_F(roles, a_live_process_of_the_same_executable_makes_a_child_run) {
  peer same(helper_, L"sleep");
  const std::wstring pid = std::to_wstring(same.pid);
  const role_case cases[] = {
      {"same executable", helper_, pid, true},
      // The conversion accepts leading white space and a sign.
      {"leading blank", helper_, L" " + pid, true},
      {"plus sign", helper_, L"+" + pid, true},
      {"leading zeros", helper_, L"000" + pid, true},
  };
  for (const role_case &c : cases) role_check(c);
}

// Real Windows without 8.3 names on the volume gives the short spelling equal to the long one;
// the cases then still hold but no longer mix spellings. Wine always makes up 8.3 names.
TEST_F(roles, the_same_file_is_recognised_through_either_spelling_of_its_directory) {
  if (under_wine()) {
    ASSERT_NE(copy_short_, copy_long_);
  }
  peer started_long(copy_long_, L"sleep");
  peer started_short(copy_short_, L"sleep");
  const role_case cases[] = {
      {"peer long, detector short", copy_short_, std::to_wstring(started_long.pid), true},
      {"peer short, detector long", copy_long_, std::to_wstring(started_short.pid), true},
      {"peer short, detector short", copy_short_, std::to_wstring(started_short.pid), true},
      {"peer short, original detector", helper_, std::to_wstring(started_short.pid), false},
  };
  for (const role_case &c : cases) role_check(c);
}

}  // namespace
