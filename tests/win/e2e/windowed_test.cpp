// The windowed launcher, run as a program would run it: a window program packed as it is takes
// it by itself and runs with no console anywhere; a main library runs in it as in the console
// launcher; its own failure, started with streams, is the same line and exit code as ever. Every
// run leaves its TEMP empty.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

// The subsystem a program's headers name: 2 for window (GUI) programs, 3 for console ones.
unsigned subsystem_of(const std::wstring &path) {
  const std::string text = file_read(path);
  const unsigned char *bytes = (const unsigned char *)text.data();
  if (text.size() < 0x40) return 0;
  size_t nt = bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | (size_t)bytes[0x3F] << 24;
  size_t field = nt + 4 + 20 + 68;  // signature, file header, then the optional header's field
  return field + 2 <= text.size() ? (unsigned)(bytes[field] | bytes[field + 1] << 8) : 0;
}

class windowed : public testing::Test {
 protected:
  void SetUp() override { temp_ = proc_scratch_dir(L"windowed"); }
  void TearDown() override { proc_tree_remove(temp_); }
  // Runs a launcher beside the tests with arguments, TEMP at temp_, with this process's streams
  // replaced by pipes the result holds.
  proc_result launcher_run(const std::wstring &launcher, const std::vector<std::wstring> &args,
                           DWORD creation_flags = 0) {
    proc_options options;
    options.creation_flags = creation_flags;
    options.env[L"TMP"] = temp_;
    options.env[L"TEMP"] = temp_;
    return proc_run_args(proc_sibling(launcher), args, options);
  }
  std::wstring temp_;
};

// Packed without an option, a window program gets the windowed launcher (of the GUI subsystem),
// which starts it with no console anywhere: the program has none, and its starter, the launcher,
// has none it could attach to, though it was started as a console program would get a console
// of its own. The same program in the console launcher, started so, shares the launcher's
// console. Either way the exit code passes through and the run directory goes.
TEST_F(windowed, a_window_program_runs_with_no_console) {
  struct form_case {
    const wchar_t *launcher;
    unsigned subsystem;
    const char *console;
  };
  const form_case cases[] = {
      {L"e2e_window.exe", 2, "console window: none\r\nparent console: none\r\n"},
      {L"e2e_window_console.exe", 3, "console window: present\r\n"},
  };
  for (const form_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.launcher));
    EXPECT_EQ(subsystem_of(proc_sibling(c.launcher)), c.subsystem);
    proc_result r = launcher_run(c.launcher, {L"report", L"after=50", L"exit=9"}, CREATE_NEW_CONSOLE);
    EXPECT_EQ(r.exit_code, 9u) << r.err;
    EXPECT_EQ(r.out, std::string("window made\r\n") + c.console);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir_entries(temp_).empty());
  }
}

// A main library in the windowed launcher: its child run, the windowed launcher again, loads it
// and passes run_code's result through, as the console launcher does.
TEST_F(windowed, a_main_library_runs_in_the_windowed_launcher) {
  EXPECT_EQ(subsystem_of(proc_sibling(L"e2e_probe_windowed.exe")), 2u);
  proc_result r = launcher_run(L"e2e_probe_windowed.exe", {L"out=windowed", L"exit=5"});
  EXPECT_EQ(r.exit_code, 5u) << r.err;
  EXPECT_EQ(r.out, "windowed\r\n");
  EXPECT_TRUE(dir_entries(temp_).empty());
}

// The windowed launcher's own failure, started with streams (as from a prompt that redirects,
// or another program): the same line on the same stream, the same exit code, no box, and the
// run directory made before the failure gone.
TEST_F(windowed, its_own_failure_goes_to_the_streams_it_was_given) {
  proc_result r = launcher_run(L"e2e_truncated_windowed.exe", {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, couldn't decode attached data.\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir_entries(temp_).empty());
}

// Started with no console and no streams, as from Explorer, the same failure shows its line in a
// message box titled with the product name, and the launcher ends with 2 once the box is closed.
// (What is tested is where the line goes: the box is found by its title and its text read; its
// pixels are Wine's.)
TEST_F(windowed, its_own_failure_without_streams_or_console_goes_into_a_box) {
  // This process's environment, TEMP and TMP at temp_, as a block.
  std::wstring block;
  for (const wchar_t *at = GetEnvironmentStringsW(); *at != L'\0'; at += wcslen(at) + 1) {
    if (_wcsnicmp(at, L"TEMP=", 5) != 0 && _wcsnicmp(at, L"TMP=", 4) != 0) block.append(at).push_back(L'\0');
  }
  block.append(L"TEMP=" + temp_).push_back(L'\0');
  block.append(L"TMP=" + temp_).push_back(L'\0');
  block.push_back(L'\0');
  std::wstring launcher = proc_sibling(L"e2e_truncated_windowed.exe");
  std::wstring command = proc_quote(launcher);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // none at all: NULL for each
  PROCESS_INFORMATION created = {};
  ASSERT_TRUE(CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, FALSE,
                             DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup,
                             &created));
  CloseHandle(created.hThread);
  // A box has no event of its own to wait for: the launcher is waited on a little at a time, and
  // the desktop looked at in between, for at most 30 s.
  HWND box = nullptr;
  for (int waited = 0; box == nullptr && waited < 300; waited++) {
    if (WaitForSingleObject(created.hProcess, 100) == WAIT_OBJECT_0) break;
    box = FindWindowW(L"#32770", L"Pellamont Window");
  }
  ASSERT_NE(box, nullptr) << "no box appeared";
  wchar_t text[512] = L"";
  // The box's text is its static control of id 0xFFFF.
  GetDlgItemTextW(box, 0xFFFF, text, 512);
  EXPECT_EQ(proc_narrow(text), "Error, couldn't decode attached data.");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(WaitForSingleObject(created.hProcess, 30000), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  GetExitCodeProcess(created.hProcess, &exit_code);
  CloseHandle(created.hProcess);
  EXPECT_EQ(exit_code, 2u);
  EXPECT_TRUE(dir_entries(temp_).empty());
}

}  // namespace
