// The windowed launcher, run as a program would run it: a window program packed as it is takes
// it by itself and runs with no console anywhere; a main library runs in it as in the console
// launcher; its own failure, started with streams, is the same line and exit code as ever, and
// without them goes into a box unless the packer turned the box off; a first start that unpacks
// slowly shows a progress window until the application starts. Every run leaves its TEMP empty.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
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
  // Starts a launcher beside the tests with the raw arguments, TEMP at temp_, detached: no
  // console and no streams, as Explorer starts a program. The caller waits on and closes the
  // process handle.
  HANDLE launcher_start(const std::wstring &name, const std::wstring &arguments, DWORD *pid = nullptr) {
    proc_options options;
    options.env[L"TMP"] = temp_;
    options.env[L"TEMP"] = temp_;
    std::wstring block = proc_environment_block(options);
    std::wstring launcher = proc_sibling(name);
    std::wstring command = proc_quote(launcher) + L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // none at all: NULL for each
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &created)) {
      ADD_FAILURE() << "cannot start " << proc_narrow(name);
      return nullptr;
    }
    CloseHandle(created.hThread);
    if (pid != nullptr) *pid = created.dwProcessId;
    return created.hProcess;
  }
  std::wstring temp_;
};

// A top-level window of process pid and class, or NULL. No window has an event of its own to
// wait for: the process is waited on a little at a time, for at most 30 s, and the desktop looked
// at in between.
struct window_search {
  DWORD pid;
  const wchar_t *window_class;
  HWND found;
};
BOOL CALLBACK window_match(HWND window, LPARAM context) {
  window_search *search = (window_search *)context;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[64];
  if ((search->pid == 0 || pid == search->pid) && GetClassNameW(window, name, 64) > 0 &&
      wcscmp(name, search->window_class) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}
HWND window_await(HANDLE process, DWORD pid, const wchar_t *window_class) {
  window_search search = {pid, window_class, nullptr};
  for (int waited = 0; search.found == nullptr && waited < 300; waited++) {
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) break;
    EnumWindows(window_match, (LPARAM)&search);
  }
  return search.found;
}

// The process's exit code once it has ended, for at most 30 s; one that does not end is ended
// (and with it, by its job, the application it started), so that a failing case leaves nothing
// running.
DWORD exit_awaited(HANDLE process) {
  DWORD waited = WaitForSingleObject(process, 30000);
  EXPECT_EQ(waited, (DWORD)WAIT_OBJECT_0);
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 30000);
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process, &exit_code);
  CloseHandle(process);
  return exit_code;
}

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
// message box titled with the product name, once the run directory is gone, and the launcher
// ends with 2 once the box is closed.
// (What is tested is where the line goes: the box is found by its title and its text read; its
// pixels are Wine's.)
TEST_F(windowed, its_own_failure_without_streams_or_console_goes_into_a_box) {
  DWORD pid = 0;
  HANDLE launcher = launcher_start(L"e2e_truncated_windowed.exe", L"", &pid);
  ASSERT_NE(launcher, nullptr);
  HWND box = window_await(launcher, pid, L"#32770");
  ASSERT_NE(box, nullptr) << "no box appeared";
  // The box's text is its static control of id 0xFFFF, filled in once the box is made: looked
  // at again while it is still empty, as the box is looked for.
  wchar_t title[128] = L"", text[512] = L"";
  for (int waited = 0; text[0] == L'\0' && waited < 300; waited++) {
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    if (text[0] == L'\0') WaitForSingleObject(launcher, 100);
  }
  GetWindowTextW(box, title, 128);
  EXPECT_EQ(proc_narrow(title), "Pellamont Window");
  // The run has cleaned up before it waits for the user: nothing is left while the box is up.
  EXPECT_TRUE(dir_entries(temp_).empty());
  EXPECT_EQ(proc_narrow(text), "Error, couldn't decode attached data.");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(exit_awaited(launcher), 2u);
  EXPECT_TRUE(dir_entries(temp_).empty());
}

// A polite close of the launcher (WM_CLOSE to its window, which is what taskkill without /F
// sends) is passed on to the application's window: an application that closes then ends with its
// own exit code; one that refuses is ended after the grace, with the status of an interrupted
// run. The run directory goes either way, in both launchers.
TEST_F(windowed, a_polite_close_is_passed_on_to_the_application) {
  struct close_case {
    const wchar_t *launcher;
    const wchar_t *arguments;
    DWORD exit_code;
  };
  const close_case cases[] = {
      {L"e2e_window.exe", L"exit=4", 4},
      {L"e2e_window.exe", L"stubborn exit=4", (DWORD)STATUS_CONTROL_C_EXIT},
      {L"e2e_window_console.exe", L"exit=6", 6},
  };
  for (const close_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.launcher) + " " + proc_narrow(c.arguments));
    DWORD pid = 0;
    HANDLE launcher = launcher_start(c.launcher, c.arguments, &pid);
    ASSERT_NE(launcher, nullptr);
    ASSERT_NE(window_await(launcher, 0, L"StowawayTestWindow"), nullptr) << "the application made no window";
    HWND watch = window_await(launcher, pid, L"StowawaySessionWatch");
    ASSERT_NE(watch, nullptr) << "the launcher has no window";
    PostMessageW(watch, WM_CLOSE, 0, 0);
    EXPECT_EQ(exit_awaited(launcher), c.exit_code);
    EXPECT_TRUE(dir_entries(temp_).empty());
  }
}

// --quiet-errors: started with no console and no streams, the failure shows no box; the exit
// code alone tells of it, and the run directory goes. (Without the flag the launcher would wait
// on its box, which window_await would find.)
TEST_F(windowed, quiet_errors_show_no_box) {
  DWORD pid = 0;
  HANDLE launcher = launcher_start(L"e2e_truncated_quiet.exe", L"", &pid);
  ASSERT_NE(launcher, nullptr);
  HWND box = window_await(launcher, pid, L"#32770");
  EXPECT_EQ(box, nullptr) << "a box appeared";
  if (box != nullptr) PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(exit_awaited(launcher), 2u);
  EXPECT_TRUE(dir_entries(temp_).empty());
}

// What a progress window shows: its bar's steps of 1000, which it keeps as its user data.
LONG_PTR progress_steps(HWND window) { return GetWindowLongPtrW(window, GWLP_USERDATA); }

// A first start that unpacks for longer than half a second (a decoder slowed to 100 ms a call,
// 24 calls) shows a window titled with the product name whose bar moves with the unpacking; it
// is gone once the application has started, before the application's own window exists. With
// --no-progress no such window ever appears. Either way the application runs as ever.
TEST_F(windowed, a_slow_first_start_shows_its_progress_until_the_application_starts) {
  struct progress_case {
    const wchar_t *launcher;
    bool window;
  };
  const progress_case cases[] = {{L"e2e_window_slow.exe", true}, {L"e2e_window_slow_quiet.exe", false}};
  for (const progress_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.launcher));
    DWORD pid = 0;
    HANDLE launcher = launcher_start(c.launcher, L"after=50 exit=3", &pid);
    ASSERT_NE(launcher, nullptr);
    // The desktop looked at every 20 ms until the application's window appears.
    HWND progress = nullptr, application = nullptr;
    LONG_PTR lowest = 1000, highest = -1;
    wchar_t title[128] = L"";
    for (int waited = 0; application == nullptr && waited < 1500; waited++) {
      if (WaitForSingleObject(launcher, 20) == WAIT_OBJECT_0) break;
      window_search search = {pid, L"StowawayProgress", nullptr};
      EnumWindows(window_match, (LPARAM)&search);
      if (search.found != nullptr) {
        progress = search.found;
        if (title[0] == L'\0') GetWindowTextW(progress, title, 128);
        LONG_PTR steps = progress_steps(progress);
        lowest = std::min(lowest, steps);
        highest = std::max(highest, steps);
      }
      window_search app = {0, L"StowawayTestWindow", nullptr};
      EnumWindows(window_match, (LPARAM)&app);
      application = app.found;
    }
    EXPECT_NE(application, nullptr) << "the application made no window";
    EXPECT_EQ(progress != nullptr, c.window);
    if (c.window) {
      EXPECT_EQ(proc_narrow(title), "Pellamont Window");
      // Seen part of the way, and never past the end.
      EXPECT_LT(lowest, highest);
      EXPECT_GT(highest, 0);
      EXPECT_LE(highest, 1000);
      EXPECT_FALSE(IsWindow(progress)) << "the progress window outlived the start";
    }
    EXPECT_EQ(exit_awaited(launcher), 3u);
    EXPECT_TRUE(dir_entries(temp_).empty());
  }
}

// Closing the progress window (its close box, or taskkill without /F) stops the start as a
// closed console does: the application never starts, the run directory goes, and the launcher
// ends with the status of an interrupted run.
TEST_F(windowed, closing_the_progress_window_stops_the_start) {
  DWORD pid = 0;
  HANDLE launcher = launcher_start(L"e2e_window_slow.exe", L"exit=3", &pid);
  ASSERT_NE(launcher, nullptr);
  HWND progress = window_await(launcher, pid, L"StowawayProgress");
  ASSERT_NE(progress, nullptr) << "no progress window appeared";
  PostMessageW(progress, WM_CLOSE, 0, 0);
  EXPECT_EQ(exit_awaited(launcher), (DWORD)STATUS_CONTROL_C_EXIT);
  window_search app = {0, L"StowawayTestWindow", nullptr};
  EnumWindows(window_match, (LPARAM)&app);
  EXPECT_EQ(app.found, nullptr) << "the application started";
  EXPECT_TRUE(dir_entries(temp_).empty());
}

}  // namespace
