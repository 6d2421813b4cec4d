// Role detection from the outside: a helper runs it with a chosen TOLVAR_ONEFILE_PARENT and
// prints the role and the variables afterwards. It is started either by this test
// or by a creator (the helper in its "spawn" mode, or a copy of it) that puts its own id into
// the marker. Peers are live processes whose ids the cases name: the same executable, another
// executable, a copy of the same executable, and the same copy started through another
// spelling of its directory. Only the creator, running the same file, makes a child run.
#include <gtest/gtest.h>

#include <cwctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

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
    // The same file named in upper case: file names compare without regard to case, and a
    // process started through this spelling reports it as its module's name.
    copy_upper_ = copy_long_;
    for (wchar_t &c : copy_upper_) c = (wchar_t)towupper(c);
  }
  static void TearDownTestSuite() { proc_tree_remove(scratch_); }

  static std::wstring helper_, scratch_, copy_long_, copy_short_, copy_upper_;
};
std::wstring roles::helper_, roles::scratch_, roles::copy_long_, roles::copy_short_, roles::copy_upper_;

struct role_case {
  const char *label;
  std::wstring program;                // the detecting helper
  std::optional<std::wstring> marker;  // TOLVAR_ONEFILE_PARENT; '#' stands for the creator's id
  bool child;
  std::wstring creator = L"";          // started by this program in "spawn" mode; empty: by the test
};

const wchar_t kStart[] = L"133456789012345678";
const wchar_t kTimeUs[] = L"123456";
const wchar_t kRandom[] = L"AbCd-fGh_jK";

std::string replace_hash(std::wstring text, const std::string &pid) {
  for (size_t at; (at = text.find(L'#')) != std::wstring::npos;) text.replace(at, 1, proc_wide(pid));
  return proc_narrow(text);
}

// Runs the detecting helper with all four variables inherited and checks its report.
void role_check(const role_case &c) {
  proc_options options;
  options.env[L"TOLVAR_ONEFILE_PARENT"] = c.marker;
  options.env[L"TOLVAR_ONEFILE_START"] = kStart;
  options.env[L"TOLVAR_ONEFILE_TIME_US"] = kTimeUs;
  options.env[L"TOLVAR_ONEFILE_RANDOM"] = kRandom;
  proc_result r = c.creator.empty()
                      ? proc_run_args(c.program, {L"detect"}, options)
                      : proc_run_args(c.creator, {L"spawn", c.program, c.marker.value_or(L"")}, options);
  ASSERT_EQ(r.exit_code, 0u) << c.label << r.out << r.err;
  ASSERT_EQ(r.out.rfind("pid=", 0), 0u) << c.label << r.out;
  const size_t pid_end = r.out.find("\r\n");
  const std::string pid = r.out.substr(4, pid_end - 4);
  const size_t creator_end = r.out.find("\r\n", pid_end + 2);
  const std::string creator_line = r.out.substr(pid_end + 2, creator_end - pid_end - 2);
  ASSERT_EQ(creator_line.rfind("creator=", 0), 0u) << c.label << r.out;
  if (c.creator.empty()) {
    EXPECT_EQ(creator_line, "creator=" + std::to_string(GetCurrentProcessId())) << c.label;
  }
  std::string expected = "pid=" + pid + "\r\n" + creator_line + "\r\n";
  if (c.child) {
    // A child run writes none of the variables: the marker stays as its parent set it.
    const std::string marker = replace_hash(*c.marker, creator_line.substr(8));
    expected += "role=child\r\nTOLVAR_ONEFILE_PARENT=" + marker +
                "\r\nTOLVAR_ONEFILE_START=" + proc_narrow(kStart) +
                "\r\nTOLVAR_ONEFILE_TIME_US=" + proc_narrow(kTimeUs) +
                "\r\nTOLVAR_ONEFILE_RANDOM=" + proc_narrow(kRandom) + "\r\n";
  } else {
    // A parent run publishes its own id and drops the cached run-identity values.
    expected += "role=parent\r\nTOLVAR_ONEFILE_PARENT=" + pid +
                "\r\nTOLVAR_ONEFILE_START absent\r\nTOLVAR_ONEFILE_TIME_US absent"
                "\r\nTOLVAR_ONEFILE_RANDOM absent\r\n";
  }
  EXPECT_EQ(r.out, expected) << c.label;
  EXPECT_EQ(r.err, "") << c.label;
}

// The malformed texts are built around the id of the creator, which runs this very
// executable, so only the refusal of the text itself can make these parent runs. A marker
// with a leading blank or plus names the creator to a lenient number conversion; the parent
// never writes one, so it is refused like any other stray character.
TEST_F(roles, a_marker_that_is_not_plain_digits_makes_a_parent_run) {
  const role_case cases[] = {
      {"absent", helper_, std::nullopt, false},
      {"empty", helper_, L"", false, helper_},
      {"digits then letter", helper_, L"#a", false, helper_},
      {"letter then digits", helper_, L"a#", false, helper_},
      {"trailing blank", helper_, L"# ", false, helper_},
      {"leading blank", helper_, L" #", false, helper_},
      {"plus sign", helper_, L"+#", false, helper_},
      {"minus sign", helper_, L"-#", false, helper_},
      {"decimal fraction", helper_, L"#.0", false, helper_},
      // Superscript two: a digit to the wide-character classification, not to the parent.
      {"other digit character", helper_, L"#\u00B2", false, helper_},
      {"above the 32-bit range", helper_, L"99999999999", false, helper_},
      // The creator's id plus 2^32: the creator itself to a conversion that wraps.
      {"the creator's id beyond the 32-bit range", helper_, L"^", false, helper_},
  };
  for (const role_case &c : cases) role_check(c);
}

TEST_F(roles, an_id_of_anything_but_the_creator_running_this_executable_makes_a_parent_run) {
  peer other(proc_sibling(L"launcher_other_helper.exe"));
  peer copy(copy_long_, L"sleep");
  // A live process of this very executable that did not create the detecting one: a forged
  // marker, or one inherited from a run further up.
  peer same(helper_, L"sleep");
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
      {"a live instance that is not the creator", helper_, std::to_wstring(same.pid), false},
      {"ended, handle held", helper_, std::to_wstring(ended_held.pid), false},
      {"ended, no handle", helper_, std::to_wstring(gone_pid), false},
      {"the idle process", helper_, L"0", false},
      // The creator names itself but runs a copy, another file.
      {"the creator runs a copy", helper_, L"#", false, copy_long_},
  };
  for (const role_case &c : cases) role_check(c);
}

TEST_F(roles, the_creator_running_the_same_executable_makes_a_child_run) {
  const role_case cases[] = {
      {"creator's id", helper_, L"#", true, helper_},
      {"leading zeros", helper_, L"000#", true, helper_},
  };
  for (const role_case &c : cases) role_check(c);
}

// Real Windows without 8.3 names on the volume gives the short spelling equal to the long one;
// the cases then still hold but no longer mix spellings. Wine always makes up 8.3 names. The
// upper-case spelling differs from the file's own name on any system: only resolving the
// creator's path to the name on disk makes it the same file.
TEST_F(roles, the_same_file_is_recognised_through_any_spelling_of_its_path) {
  if (proc_under_wine()) {
    ASSERT_NE(copy_short_, copy_long_);
  }
  const role_case cases[] = {
      {"creator long, detector short", copy_short_, L"#", true, copy_long_},
      {"creator short, detector long", copy_long_, L"#", true, copy_short_},
      {"creator short, detector short", copy_short_, L"#", true, copy_short_},
      {"creator short, original detector", helper_, L"#", false, copy_short_},
      {"creator upper case, detector long", copy_long_, L"#", true, copy_upper_},
      {"creator long, detector upper case", copy_upper_, L"#", true, copy_long_},
  };
  for (const role_case &c : cases) role_check(c);
}

// The marker names the creator, which has ended by the time the detection runs (its handle is
// held, so its id is not reused): whether it ran this executable cannot be learnt. A parent
// run would start another generation, a child run would trust an unknown process: the start
// ends with a message and creates nothing.
TEST_F(roles, a_creator_that_cannot_be_confirmed_ends_the_start) {
  proc_options options;
  options.env[L"TOLVAR_ONEFILE_TIME_US"] = kTimeUs;
  options.env[L"TOLVAR_ONEFILE_RANDOM"] = kRandom;
  proc_result r = proc_run_args(helper_, {L"orphan", helper_, L"#"}, options);
  EXPECT_EQ(r.exit_code, 2u) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  // The system's text for the error follows; it differs between Windows and Wine.
  EXPECT_EQ(r.err.rfind("Error, couldn't confirm the parent process. ([Error ", 0), 0u) << r.err;
}

// A genuine creator, but run-identity values of another form than a parent writes: they came
// from elsewhere and could lead the run directory anywhere, so the child run ends abnormally
// before computing it.
TEST_F(roles, a_child_run_refuses_inherited_values_of_another_form) {
  struct form_case {
    const char *name;
    const wchar_t *value;
  };
  const form_case cases[] = {
      {"TOLVAR_ONEFILE_RANDOM", L"x\\..\\..\\evil2"},
      {"TOLVAR_ONEFILE_RANDOM", L"AbCdEfGhIj"},     // 10 characters
      {"TOLVAR_ONEFILE_RANDOM", L"AbCdEfGhIjK="},   // 12
      {"TOLVAR_ONEFILE_RANDOM", L"AbCdEfGh+jK"},    // base64, not base64url
      {"TOLVAR_ONEFILE_TIME_US", L"12345"},
      {"TOLVAR_ONEFILE_TIME_US", L"1234567"},
      {"TOLVAR_ONEFILE_TIME_US", L"12345a"},
      {"TOLVAR_ONEFILE_START", L"1334567890123456x"},
      {"TOLVAR_ONEFILE_START", L"-133456789012345678"},
  };
  for (const form_case &c : cases) {
    proc_options options;
    options.env[L"TOLVAR_ONEFILE_TIME_US"] = kTimeUs;
    options.env[L"TOLVAR_ONEFILE_RANDOM"] = kRandom;
    options.env[proc_wide(c.name)] = c.value;
    proc_result r = proc_run_args(helper_, {L"spawn", helper_, L"#"}, options);
    EXPECT_TRUE(proc_aborted(r.exit_code)) << c.name << "=" << proc_narrow(c.value) << " " << r.exit_code;
    EXPECT_EQ(r.out, "") << c.name << "=" << proc_narrow(c.value);
  }
}

}  // namespace
