// Child launch, supervision and shutdown, seen from outside: a helper plays the parent run
// (and, started again by child_launch, the child run) and reports what it saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

std::wstring helper() { return proc_sibling(L"launcher_shutdown_helper.exe"); }

// The directory the helper lives in, without a trailing backslash.
std::wstring bin_dir() {
  std::wstring dir = proc_sibling(L"");
  dir.pop_back();
  return dir;
}

// ---- child_launch ----

// The child's own report (see the helper's "report"), as the parent's captured output holds it.
std::string child_report(const std::string &handles, const std::vector<std::wstring> &argv,
                         const std::wstring &original_argv0) {
  std::string out = "child " + handles + "\r\nargc=" + std::to_string(argv.size()) + "\r\n";
  for (size_t i = 0; i < argv.size(); i++) {
    out += "argv[" + std::to_string(i) + "]=" + proc_narrow(argv[i]) + "\r\n";
  }
  out += "TOLVAR_ONEFILE_DIRECTORY=" + proc_narrow(bin_dir()) + "\r\n";
  out += "TOLVAR_ORIGINAL_ARGV0=" + proc_narrow(original_argv0) + "\r\n";
  return out;
}

// "in=... out=... err=..." from the parent's first line.
std::string parent_handles(const std::string &out) {
  const std::string prefix = "parent ";
  if (out.rfind(prefix, 0) != 0) return "(no parent line)";
  return out.substr(prefix.size(), out.find("\r\n") - prefix.size());
}

TEST(child_launch, the_childs_exit_code_passes_through_unchanged) {
  const DWORD codes[] = {0, 1, 2, 3, 0xC0000409, 0xDEADBEEF};
  for (DWORD code : codes) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%lX", (unsigned long)code);
    proc_result r = proc_run_args(helper(), {L"report", text});
    EXPECT_EQ(r.exit_code, code) << r.out << r.err;
    // The child did run: its report is there.
    EXPECT_NE(r.out.find("argv[2]=" + proc_narrow(text) + "\r\n"), std::string::npos) << r.out;
  }
}

// The parent is started with command lines whose first token differs from its real path.
// The child sees the module path first and every other argument as given; the application
// finds the first token as typed in TOLVAR_ORIGINAL_ARGV0 and the executable's directory in
// TOLVAR_ONEFILE_DIRECTORY. Both write into the handles the test captures, and the child's
// handle values are the parent's own (inherited handles keep their values).
TEST(child_launch, the_child_gets_the_module_path_the_arguments_and_the_parents_handles) {
  struct launch_case {
    const char *label;
    std::wstring command_line;
    std::wstring original_argv0;
    std::vector<std::wstring> child_args;  // after argv[0]
  };
  const launch_case cases[] = {
      {"relative name without extension", L"launcher_shutdown_helper report 0",
       L"launcher_shutdown_helper",
       {L"report", L"0"}},
      {"quoted name with a blank, arguments to re-quote",
       L"\"my launcher\" report 0 \"two words\" a\\\"b \"end\\\\\"",
       L"my launcher",
       {L"report", L"0", L"two words", L"a\"b", L"end\\"}},
      {"the full path", proc_quote(helper()) + L" report 0", helper(), {L"report", L"0"}},
  };
  for (const launch_case &c : cases) {
    proc_result r = proc_run(helper(), c.command_line);
    ASSERT_EQ(r.exit_code, 0u) << c.label << "\n" << r.out << r.err;
    const std::string handles = parent_handles(r.out);
    std::vector<std::wstring> argv = {helper()};
    argv.insert(argv.end(), c.child_args.begin(), c.child_args.end());
    EXPECT_EQ(r.out, "parent " + handles + "\r\n" + child_report(handles, argv, c.original_argv0))
        << c.label;
    EXPECT_EQ(r.err, "child stderr\r\n") << c.label;
  }
}

// A parent without standard input passes the empty handle on as it is.
TEST(child_launch, a_missing_standard_handle_reaches_the_child_empty) {
  proc_result r = proc_run_args(helper(), {L"report-no-stdin", L"5"});
  EXPECT_EQ(r.exit_code, 5u) << r.out << r.err;
  const std::string handles = parent_handles(r.out);
  EXPECT_EQ(handles.rfind("in=0000000000000000 ", 0), 0u) << r.out;
  EXPECT_EQ(r.out, "parent " + handles + "\r\n" +
                       child_report(handles, {helper(), L"report-no-stdin", L"5"}, helper()));
}

// The launcher's file moved away while it ran: error 2 (file not found) has the same code on
// Windows and Wine; its text differs. The failure removes the run directory the parent made
// before the process ends.
TEST(child_launch, a_child_that_cannot_be_created_is_reported_and_its_run_directory_removed) {
  const std::wstring scratch = proc_scratch_dir(L"launch");
  const std::wstring dir = run_dir_sample_make(scratch);
  // The helper renames the file it runs from: a copy, never the build's own.
  const std::wstring copy = scratch + L"\\launcher.exe";
  ASSERT_TRUE(CopyFileW(helper().c_str(), copy.c_str(), FALSE));
  proc_result r = proc_run_args(copy, {L"launch-missing", dir});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error, couldn't launch child ([Error 2] ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() < 3 ? 0 : r.err.size() - 3), ")\r\n") << r.err;
  EXPECT_FALSE(file_exists(dir));
  proc_tree_remove(scratch);
}

// An executable in the root of a drive publishes just the drive.
TEST(child_launch, an_executable_in_a_drive_root_publishes_the_bare_drive) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring drive = std::wstring(temp).substr(0, 2);
  const std::wstring copy =
      drive + L"\\stowaway-shutdown-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  // Real Windows lets only administrators write into a drive root.
  if (!CopyFileW(helper().c_str(), copy.c_str(), FALSE)) GTEST_SKIP() << "drive root not writable";
  proc_result r = proc_run_args(copy, {L"report", L"0"});
  DeleteFileW(copy.c_str());
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("TOLVAR_ONEFILE_DIRECTORY=" + proc_narrow(drive) + "\r\n"),
            std::string::npos)
      << r.out;
}

// ---- child_stop ----

// The supervised child gets a grace period: one that ends within it keeps its own exit code,
// one that outlives it is terminated with STATUS_CONTROL_C_EXIT (0xC000013A, what Ctrl+C gives
// a process), so the run does not report success. Either way the handle is finished with and
// the directory removed. The helper notes how long the stop waited on the child and whether it
// terminated it, in order: the first case has the launcher's 5 s grace (the child ends long
// before), the second a grace of 100 ms, which it outlives.
TEST(child_stop, stops_a_supervised_child_only_after_the_grace_period) {
  struct child_case {
    const char *label;
    std::vector<std::wstring> args;  // after the run directory
    const char *expected;
  };
  const child_case cases[] = {
      {"ends within the grace period", {L"300"},
       "child exit=7 handle=empty attempts=1 stop: wait 5000 ms, ended\r\n"},
      {"outlives the grace period", {L"600000", L"100"},
       "child exit=3221225786 handle=empty attempts=1 stop: wait 100 ms, timed out, terminated\r\n"},
  };
  for (const child_case &c : cases) {
    const std::wstring scratch = proc_scratch_dir(L"child");
    const std::wstring dir = run_dir_sample_make(scratch);
    std::vector<std::wstring> args = {L"remove-child", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    proc_result r = proc_run_args(helper(), args);
    EXPECT_EQ(r.exit_code, 0u) << c.label;
    EXPECT_EQ(r.out, c.expected) << c.label;
    EXPECT_FALSE(file_exists(dir)) << c.label;
    proc_tree_remove(scratch);
  }
}

// ---- console_event_handler ----

// The five endings remove the run directory and end the process with STATUS_CONTROL_C_EXIT
// (0xC000013A), so an interrupted run never reports success; any other event is passed on
// (FALSE) untouched.
TEST(console_event_handler, ends_the_run_on_interrupt_close_logoff_and_shutdown_only) {
  struct event_case {
    DWORD event;
    bool acts;
  };
  const event_case cases[] = {
      {CTRL_C_EVENT, true},  {CTRL_BREAK_EVENT, true},  {CTRL_CLOSE_EVENT, true},
      {3, false},            {4, false},                {CTRL_LOGOFF_EVENT, true},
      {CTRL_SHUTDOWN_EVENT, true}, {7, false},          {0xFFFFFFFF, false},
  };
  for (const event_case &c : cases) {
    const std::wstring scratch = proc_scratch_dir(L"event");
    const std::wstring dir = run_dir_sample_make(scratch);
    proc_result r = proc_run_args(helper(), {L"handler", dir, std::to_wstring(c.event)});
    EXPECT_EQ(r.exit_code, c.acts ? 0xC000013Au : 0u) << c.event;
    EXPECT_EQ(r.out, c.acts ? "" : "result=0 attempts=0\r\n") << c.event;
    EXPECT_EQ(file_exists(dir), !c.acts) << c.event;
    proc_tree_remove(scratch);
  }
}

// A shutdown that begins after extraction but before the child's start (the console event
// lands between the two): no child starts, and the process ends with STATUS_CONTROL_C_EXIT once
// the run directory is gone. A child, had one started, would leave the marker file and end
// with 0, which the parent would pass on.
TEST(console_event_handler, before_the_childs_start_no_child_starts) {
  const std::wstring scratch = proc_scratch_dir(L"late");
  const std::wstring dir = run_dir_sample_make(scratch);
  const std::wstring marker = scratch + L"\\child-started";
  proc_result r = proc_run_args(helper(), {L"late-start", dir, marker});
  EXPECT_EQ(r.exit_code, 0xC000013Au) << r.out << r.err;
  EXPECT_FALSE(file_exists(marker)) << "a child started after the shutdown began";
  EXPECT_FALSE(file_exists(dir));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  proc_tree_remove(scratch);
}

// Wine 8 delivers no console events here: GenerateConsoleCtrlEvent fails with error 6 (invalid
// handle), with a console on a terminal as well as without one (under ctest there is none, and
// AllocConsole fails without a display). On Windows the system would run the handler on a
// thread of its own while the main thread waits in child_launch. The helper plays that thread:
// once the child is supervised, it lets the child end and calls the handler, either at once
// (it then normally takes the child's handle while the main thread still waits) or only after
// the main thread has finished with the child. Either way the main thread gets the child's own
// exit code, the main thread's own handle and the duplicate are each closed once (the helper
// counts closes itself: Wine reports no handle counts) and the directory is removed.
TEST(console_event_handler, on_another_thread_during_supervision_shares_the_child_soundly) {
  for (const wchar_t *order : {L"during", L"after"}) {
    const std::wstring scratch = proc_scratch_dir(L"thread");
    const std::wstring dir = run_dir_sample_make(scratch);
    proc_result r = proc_run_args(helper(), {L"wait", dir, L"9", order});
    EXPECT_EQ(r.exit_code, 0u) << proc_narrow(order) << r.err;
    EXPECT_EQ(r.out, "child exit=9 handler=0 handle=empty closes=2 failed=0\r\n") << proc_narrow(order);
    EXPECT_EQ(r.err, "") << proc_narrow(order);
    EXPECT_FALSE(file_exists(dir)) << proc_narrow(order);
    proc_tree_remove(scratch);
  }
}

}  // namespace
