// Launchers made by the packer, run as a user runs them: what each stream shows, the exit
// code, and that the run directory is gone afterwards. Each run gets a scratch directory as
// its TMP and TEMP, so "nothing left behind" means that directory is empty again; the fixture
// removes every scratch directory of a test when it ends, failed assertions included.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: tlhelp32.h builds on its types.
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

struct run {
  proc_result result;
  std::wstring temp;  // the scratch temporary directory of this run
};

// A launcher's environment: TMP and TEMP at temp, none of the run's own variables (cases that
// forge some of them set those afterwards).
proc_options launcher_options(const std::wstring &temp, const std::wstring &cwd = L"") {
  proc_options options;
  options.env[L"TMP"] = temp;
  options.env[L"TEMP"] = temp;
  for (const char *name : {"TOLVAR_ONEFILE_PARENT", "TOLVAR_ONEFILE_START", "TOLVAR_ONEFILE_TIME_US",
                           "TOLVAR_ONEFILE_RANDOM", "TOLVAR_ONEFILE_DIRECTORY", "TOLVAR_ORIGINAL_ARGV0"}) {
    options.env[proc_wide(name)] = std::nullopt;
  }
  options.cwd = cwd;
  return options;
}

std::string long_path(const std::wstring &path) {
  wchar_t full[4096];
  DWORD n = GetLongPathNameW(path.c_str(), full, 4096);
  return proc_narrow(n > 0 && n < 4096 ? std::wstring(full) : path);
}

// The full path of a process's executable as the system records it; empty when unknown.
std::wstring image_path(HANDLE process) {
  wchar_t path[4096];
  DWORD size = 4096;
  if (!QueryFullProcessImageNameW(process, 0, path, &size)) return L"";
  return std::wstring(path, size);
}

// Every test's scratch directories, removed when the test ends however it ends (an assertion
// that fails returns from the test before its last line).
class e2e : public ::testing::Test {
 protected:
  // A fresh empty directory under the temporary directory, removed after the test.
  std::wstring scratch_dir(const wchar_t *tag) {
    scratch_dirs.push_back(proc_scratch_dir(tag));
    return scratch_dirs.back();
  }

  run launcher_run(const std::wstring &exe, const std::vector<std::wstring> &args,
                   std::wstring argv0 = L"", const std::wstring &cwd = L"") {
    run r;
    r.temp = scratch_dir(L"e2e");
    proc_options options = launcher_options(r.temp, cwd);
    // A bare file name is a launcher the build put beside this test; anything else a full path.
    std::wstring path = exe.find(L'\\') == std::wstring::npos ? proc_sibling(exe) : exe;
    std::wstring command = proc_quote(argv0.empty() ? path : argv0);
    for (const auto &a : args) command += L" " + proc_quote(a);
    r.result = proc_run(path, command, options);
    return r;
  }

  void TearDown() override {
    for (const std::wstring &dir : scratch_dirs) proc_tree_remove(dir);
  }

 private:
  std::vector<std::wstring> scratch_dirs;
};

}  // namespace

TEST_F(e2e, exit_code_of_run_code_is_the_launchers) {
  for (unsigned long code : {0ul, 1ul, 2ul, 3ul, 7ul, 255ul, 0xC0000409ul, 0xFFFFFFFFul}) {
    run r = launcher_run(L"e2e_probe.exe", {L"exit=" + std::to_wstring(code)});
    EXPECT_EQ(r.result.exit_code, code);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.err, "");
    EXPECT_TRUE(dir_entries(r.temp).empty()) << "left behind in " << proc_narrow(r.temp);
  }
}

TEST_F(e2e, application_output_reaches_each_stream) {
  run r = launcher_run(L"e2e_probe.exe", {L"out=to stdout", L"err=to stderr", L"out=again"});
  EXPECT_EQ(r.result.exit_code, 0u);
  EXPECT_EQ(r.result.out, "to stdout\r\nagain\r\n");
  EXPECT_EQ(r.result.err, "to stderr\r\n");
}

TEST_F(e2e, arguments_reach_run_code_with_the_module_path_first) {
  for (const wchar_t *exe : {L"e2e_probe.exe", L"e2e probe spaced.exe"}) {
    run r = launcher_run(exe, {L"args", L"two words", L"C:\\trail\\", L"", L"q\"uote", L"a\\\\\"b"});
    EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
    // The empty argument keeps its place.
    std::string expected = "argv[0]=" + proc_narrow(proc_sibling(exe)) + "\r\n" +
                           "argv[1]=args\r\n"
                           "argv[2]=two words\r\n"
                           "argv[3]=C:\\trail\\\r\n"
                           "argv[4]=\r\n"
                           "argv[5]=q\"uote\r\n"
                           "argv[6]=a\\\\\"b\r\n";
    EXPECT_EQ(r.result.out, expected);
  }
}

TEST_F(e2e, run_directory_is_fresh_under_temp_and_gone_afterwards) {
  run r = launcher_run(L"e2e_probe.exe", {L"where", L"read=data\\sub dir\\note.txt", L"helper"});
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  std::string main_path = line_value(r.result.out, "main");
  // <TEMP>\onefile_<pid>_<six digits>_<eleven characters>\main.dll
  std::string temp = long_path(r.temp);
  ASSERT_EQ(long_path(proc_wide(main_path)).rfind(temp + "\\onefile_", 0), 0u) << main_path;
  std::string dir_name = main_path.substr(main_path.rfind("\\onefile_") + 1);
  dir_name = dir_name.substr(0, dir_name.find('\\'));
  size_t first = dir_name.find('_', 8), second = dir_name.find('_', first + 1);
  ASSERT_NE(second, std::string::npos) << dir_name;
  EXPECT_EQ(second - first - 1, 6u) << dir_name;
  EXPECT_EQ(dir_name.size() - second - 1, 11u) << dir_name;
  EXPECT_EQ(main_path.substr(main_path.size() - 9), "\\main.dll");
  // The data file two levels down and the library beside main.dll were extracted.
  EXPECT_NE(r.result.out.find("read: packed data, two levels down\r\n"), std::string::npos) << r.result.out;
  EXPECT_NE(r.result.out.find("helper: found beside main.dll\r\n"), std::string::npos) << r.result.out;
  EXPECT_EQ(GetFileAttributesW(proc_wide(main_path).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(dir_entries(r.temp).empty());
}

// A template that names a folder which does not exist ("{TEMP}\fwd\x-{PID}-{RANDOM}"): the
// run makes it, and once its run directory is gone removes it again. A second run that shares
// the folder meanwhile leaves it: a run removes only folders it made, and only while empty.
TEST_F(e2e, a_folder_the_run_made_above_its_run_directory_goes_with_it_when_empty) {
  const std::wstring temp = scratch_dir(L"e2e");
  const std::wstring launcher = proc_sibling(L"e2e_probe_nested.exe");
  proc_peer first(launcher, L"wait", "waiting", launcher_options(temp));
  proc_result second = proc_run_args(launcher, {L"out=second"}, launcher_options(temp));
  EXPECT_EQ(second.exit_code, 0u) << second.err;
  EXPECT_EQ(second.out, "second\r\n");
  EXPECT_EQ(dir_entries(temp), std::vector<std::wstring>{L"fwd"});
  EXPECT_EQ(dir_entries(temp + L"\\fwd").size(), 1u);  // the first run's run directory
  first.release(true);
  DWORD code = 1;
  GetExitCodeProcess(first.process, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(dir_entries(temp).empty());
}

// A folder above the run directory that was there before the run (empty, as one a racing first
// run has just made would be) is not the run's: it stays when the run ends. Only a folder whose
// creation succeeded here counts as the run's; one that "already exists" never does.
TEST_F(e2e, a_folder_that_was_there_before_the_run_stays) {
  const std::wstring temp = scratch_dir(L"e2e");
  ASSERT_TRUE(CreateDirectoryW((temp + L"\\fwd").c_str(), nullptr));
  proc_result r = proc_run_args(proc_sibling(L"e2e_probe_nested.exe"), {L"out=ran"}, launcher_options(temp));
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "ran\r\n");
  EXPECT_EQ(dir_entries(temp), std::vector<std::wstring>{L"fwd"});
  EXPECT_TRUE(dir_entries(temp + L"\\fwd").empty());
}

// The other order: the run that made the folder ends while a second run lives inside it, and
// beside it a file of someone else's. The folder is removed only while empty, never as a tree:
// the file stays (the second run's directory, which it holds, could not go anyway), and the
// second run runs and ends normally. The folder, which it did not make, is left.
TEST_F(e2e, a_run_ending_leaves_another_runs_directory_in_the_folder_it_made) {
  const std::wstring temp = scratch_dir(L"e2e");
  const std::wstring launcher = proc_sibling(L"e2e_probe_nested.exe");
  proc_peer maker(launcher, L"wait", "waiting", launcher_options(temp));
  std::vector<std::wstring> before = dir_entries(temp + L"\\fwd");
  ASSERT_EQ(before.size(), 1u);
  proc_peer sharer(launcher, L"wait", "waiting", launcher_options(temp));
  std::vector<std::wstring> both = dir_entries(temp + L"\\fwd");
  ASSERT_EQ(both.size(), 2u);
  const std::wstring shared = both[0] == before[0] ? both[1] : both[0];
  ASSERT_TRUE(file_write(temp + L"\\fwd\\someone else's.txt", "not the run's"));
  maker.release(true);
  DWORD code = 1;
  GetExitCodeProcess(maker.process, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(file_read(temp + L"\\fwd\\someone else's.txt"), "not the run's");
  ASSERT_TRUE(DeleteFileW((temp + L"\\fwd\\someone else's.txt").c_str()));
  // The second run's directory, whole, with its data two levels down.
  EXPECT_EQ(dir_entries(temp + L"\\fwd"), std::vector<std::wstring>{shared});
  EXPECT_NE(GetFileAttributesW((temp + L"\\fwd\\" + shared + L"\\main.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((temp + L"\\fwd\\" + shared + L"\\data\\sub dir\\note.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);
  sharer.release(true);
  code = 1;
  GetExitCodeProcess(sharer.process, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(dir_entries(temp), std::vector<std::wstring>{L"fwd"});
  EXPECT_TRUE(dir_entries(temp + L"\\fwd").empty());
}

// A launcher packed with --run-dir "{TEMP}\myapp-{PID}-{RANDOM}" runs from such a directory
// and removes it like the default one.
TEST_F(e2e, run_directory_follows_the_template_given_at_pack_time) {
  run r = launcher_run(L"e2e_probe_myapp.exe", {L"where", L"helper"});
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  std::string main_path = long_path(proc_wide(line_value(r.result.out, "main")));
  std::string prefix = long_path(r.temp) + "\\myapp-";
  ASSERT_EQ(main_path.rfind(prefix, 0), 0u) << main_path;
  // <pid>-<eleven random characters>\main.dll
  std::string rest = main_path.substr(prefix.size());
  size_t dash = rest.find('-');
  ASSERT_NE(dash, std::string::npos) << rest;
  EXPECT_EQ(rest.substr(0, dash).find_first_not_of("0123456789"), std::string::npos) << rest;
  EXPECT_EQ(rest.substr(dash + 1 + 11), "\\main.dll") << rest;
  EXPECT_NE(r.result.out.find("helper: found beside main.dll\r\n"), std::string::npos) << r.result.out;
  EXPECT_TRUE(dir_entries(r.temp).empty()) << "left behind in " << proc_narrow(r.temp);
}

TEST_F(e2e, application_learns_the_launcher_directory_and_its_first_argument_as_typed) {
  run r = launcher_run(L"e2e_probe.exe", {L"env"}, L"e2e_probe");
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  std::wstring dir = proc_sibling(L"");
  dir.pop_back();  // no trailing backslash
  EXPECT_EQ(line_value(r.result.out, "TOLVAR_ONEFILE_DIRECTORY"), proc_narrow(dir));
  EXPECT_EQ(line_value(r.result.out, "TOLVAR_ORIGINAL_ARGV0"), "e2e_probe");
}

// Values left in the environment by an earlier run are discarded: the parent run makes its
// own, so a launcher started from inside another run gets a directory of its own.
TEST_F(e2e, values_inherited_from_an_earlier_run_are_not_reused) {
  run r;
  r.temp = scratch_dir(L"e2e");
  proc_options options = launcher_options(r.temp);
  options.env[L"TOLVAR_ONEFILE_PARENT"] = std::to_wstring(GetCurrentProcessId());
  options.env[L"TOLVAR_ONEFILE_TIME_US"] = L"123456";
  options.env[L"TOLVAR_ONEFILE_RANDOM"] = L"stalestale1";
  r.result = proc_run_args(proc_sibling(L"e2e_probe.exe"), {L"where"}, options);
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  std::string main_path = line_value(r.result.out, "main");
  EXPECT_EQ(main_path.find("123456"), std::string::npos) << main_path;
  EXPECT_EQ(main_path.find("stalestale1"), std::string::npos) << main_path;
  EXPECT_TRUE(dir_entries(r.temp).empty());
}

// A start whose marker names a live launcher of the same file that did not create it, in any
// spelling, with TMP and RANDOM forged to point the run directory at a planted main.dll: the
// marker is a claim the system's record of the creator contradicts, so this is a parent run. It
// discards the forged values, unpacks its own files and runs its own application.
TEST_F(e2e, a_forged_child_start_loads_nothing_foreign) {
  std::wstring scratch = scratch_dir(L"e2e");
  std::wstring temp = scratch + L"\\tmp", evil = scratch + L"\\evil2";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(evil.c_str(), nullptr));
  // Where TMP\onefile_<pid>_000001_x\..\..\evil2 leads: a main library without run_code, whose
  // loading would end the run with "Error, DLL entry point not found.".
  ASSERT_TRUE(CopyFileW(proc_sibling(L"handoff_fixtures\\fixture_no_export.dll").c_str(),
                        (evil + L"\\main.dll").c_str(), FALSE));
  std::wstring exe = proc_sibling(L"e2e_probe.exe");
  // A running launcher: a parent run whose application waits on its standard input.
  proc_peer running(exe, L"wait", "waiting");

  for (const std::wstring prefix : {L"", L" ", L"+"}) {
    proc_options options = launcher_options(temp);
    options.env[L"TOLVAR_ONEFILE_PARENT"] = prefix + std::to_wstring(running.pid);
    options.env[L"TOLVAR_ONEFILE_TIME_US"] = L"000001";
    options.env[L"TOLVAR_ONEFILE_RANDOM"] = L"x\\..\\..\\evil2";
    proc_result r = proc_run_args(exe, {L"out=genuine", L"where"}, options);
    EXPECT_EQ(r.exit_code, 0u) << "'" << proc_narrow(prefix) << "' " << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, 9), "genuine\r\n");
    EXPECT_EQ(line_value(r.out, "main").find("evil2"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir_entries(temp).empty());
  }
  EXPECT_EQ(dir_entries(evil), std::vector<std::wstring>{L"main.dll"});

  running.release(true);  // the waiting application returns, its launcher cleans up
  DWORD code = 1;
  GetExitCodeProcess(running.process, &code);
  EXPECT_EQ(code, 0u);
}

// The application's own loads by bare name search the run directory (and System32), never the
// launcher's folder: a library of the same name planted beside the launcher is not loaded.
TEST_F(e2e, a_bare_name_load_finds_the_packed_library_not_one_beside_the_launcher) {
  std::wstring scratch = scratch_dir(L"e2e");
  std::wstring copy = scratch + L"\\e2e_probe.exe";
  ASSERT_TRUE(CopyFileW(proc_sibling(L"e2e_probe.exe").c_str(), copy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(proc_sibling(L"e2e_planted\\probe_plugin.dll").c_str(),
                        (scratch + L"\\probe_plugin.dll").c_str(), FALSE));
  run r = launcher_run(copy, {L"load=probe_plugin.dll"});
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  EXPECT_EQ(r.result.out, "load: packed\r\n");
}

// The run directory is closed to everyone but SYSTEM and Administrators when the launcher runs
// elevated, as it asks to: its DACL is protected (nothing inherited from the temporary folder)
// and every file below inherits it. A start without elevation also grants the user (see the
// run directory's tests, tests/win/run_dir, for both kinds of token).
TEST_F(e2e, run_directory_dacl_is_protected_and_inherited) {
  run r = launcher_run(L"e2e_probe.exe", {L"acl"});
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  if (!proc_under_wine()) {
    EXPECT_EQ(r.result.out,
              "acl dir=D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)\r\n"
              "acl main=D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)\r\n");
  } else {
    // Wine 8 keeps no DACL: it turns the one it is given into the Unix mode bits of the
    // directory (the owner's only, here) and reads those back as entries for SYSTEM and the
    // owner, and for Everyone when others may read. Every process has an elevated token
    // there. What survives is that nobody else has access; a directory made with default
    // security reads back with an entry for Everyone (WD). Files below get no inherited
    // entries under Wine.
    std::string dir = line_value(r.result.out, "acl dir");
    EXPECT_EQ(dir.rfind("D:", 0), 0u) << r.result.out;
    EXPECT_NE(dir.find("(A;OICI;FA;;;SY)"), std::string::npos) << dir;
    EXPECT_EQ(dir.find(";WD)"), std::string::npos) << dir;
  }
}

// Every failure of a parent run that has begun extracting removes what it made: the child's
// failure, a stream that breaks off part-way, and a command line too long for any child (an
// unclosed quote keeps its backslashes single as typed, and the rebuilt line doubles them, so
// a typed line of some 16,600 units needs more than process creation takes).
TEST_F(e2e, failures_are_reported_and_leave_nothing_behind) {
  struct failure_case {
    const char *label;
    const wchar_t *exe;
    std::wstring raw_arguments;
    DWORD exit_code;
    std::string out;
    std::string err_start;
    bool streams_exact;  // out and err_start are the whole of each stream
  };
  const failure_case cases[] = {
      {"no run_code", L"e2e_no_export.exe", L"an argument", 2, "Error, DLL entry point not found.\r\n", "",
       true},
      {"stream cut short before the first file", L"e2e_truncated.exe", L"an argument", 2,
       "Error, couldn't decode attached data.\r\n", "", true},
      {"stream cut short after two files", L"e2e_truncated_late.exe", L"an argument", 2,
       "Error, couldn't decode attached data.\r\n", "", true},
      {"command line too long", L"e2e_probe.exe", L"\"a b" + std::wstring(16500, L'\\'), 2, "",
       "Error, couldn't launch child ([Error 206] ", false},  // the system's text differs
      // The application's own crash is its exit code; the run directory goes all the same.
      // Wine's debugger reports the crash on the process's streams; Windows writes nothing.
      {"application crashes", L"e2e_probe.exe", L"crash", 0xC0000005, "", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring temp = scratch_dir(L"e2e");
    std::wstring path = proc_sibling(c.exe);
    proc_result r = proc_run(path, proc_quote(path) + L" " + c.raw_arguments, launcher_options(temp));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err.substr(0, 200);
    if (c.streams_exact) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err_start);
    }
    EXPECT_TRUE(dir_entries(temp).empty());
  }
}

// An abnormal end after the run directory exists removes it as a reported failure does: the
// second file's name does not fit below this launcher's run directory (made from a template
// some 3,200 units long), so the run ends in the standard abort once the first file is out.
// The folders the template names above the run directory were missing, except the first, which
// the test makes: the run makes the others on the way, and removes them too once the run
// directory is gone; the folder it found stays, empty again.
TEST_F(e2e, an_abnormal_end_after_the_run_directory_exists_leaves_nothing_of_it) {
  std::wstring temp = scratch_dir(L"e2e");
  const std::wstring found = temp + L"\\" + std::wstring(240, L'L');
  ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
  std::wstring path = proc_sibling(L"e2e_overlong.exe");
  proc_result r = proc_run(path, proc_quote(path), launcher_options(temp));
  EXPECT_TRUE(proc_aborted(r.exit_code)) << std::hex << r.exit_code;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir_entries(temp), std::vector<std::wstring>{std::wstring(240, L'L')});
  std::vector<std::wstring> left = dir_entries(L"\\\\?\\" + found);
  EXPECT_TRUE(left.empty()) << proc_narrow(left.empty() ? L"" : left[0]);
}

// Canary files that must come through a run untouched.
struct canary_set {
  std::vector<std::wstring> paths;

  void plant(const std::wstring &path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << proc_narrow(path);
    DWORD written = 0;
    WriteFile(h, "canary", 6, &written, nullptr);
    CloseHandle(h);
    paths.push_back(path);
  }
  void expect_alive() const {
    for (const std::wstring &path : paths) {
      EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << proc_narrow(path);
    }
  }
  ~canary_set() {
    for (const std::wstring &path : paths) DeleteFileW(path.c_str());
  }
};

// Removal stays inside the run directory whatever the application leaves there: a file past
// 260 units (packed, and made by the application), read-only entries, and a folder named like
// a drive ("S:"; Wine lets a program make one, as a record "S:\x.txt" once did). Canary files
// in the launcher's current directory and at the root of that drive must survive, and the
// run directory must be gone. Real Windows refuses the drive-named folder; Wine's test prefix
// maps S: to a scratch folder of its own, so its root may hold canaries.
TEST_F(e2e, removal_never_leaves_the_run_directory) {
  std::wstring cwd = scratch_dir(L"cwd");
  canary_set canaries;
  canaries.plant(cwd + L"\\canary one.txt");
  canaries.plant(cwd + L"\\canary-two");
  bool drive_s = GetFileAttributesW(L"S:\\") != INVALID_FILE_ATTRIBUTES;
  if (drive_s) canaries.plant(L"S:\\stowaway-canary-" + std::to_wstring(GetCurrentProcessId()));
  struct plant_case {
    const wchar_t *exe;
    std::vector<std::wstring> args;
    std::string out;
  };
  const plant_case cases[] = {
      {L"e2e_deep.exe", {L"read=abcdefghijklmnopqrstuvwxyz0123456789ABCD\\abcdefghijklmnopqrstuvwxyz0123456789ABCE\\"
                         L"abcdefghijklmnopqrstuvwxyz0123456789ABCD\\abcdefghijklmnopqrstuvwxyz0123456789ABCE\\"
                         L"abcdefghijklmnopqrstuvwxyz0123456789ABCD\\deep.txt"},
       "read: deep down\r\n"},
      {L"e2e_probe.exe", {L"plant"}, ""},
  };
  for (const plant_case &c : cases) {
    run r = launcher_run(c.exe, c.args, L"", cwd);
    EXPECT_EQ(r.result.exit_code, 0u) << proc_narrow(c.exe);
    // Wine makes the drive-named folder; Windows refuses it, and the probe says so.
    if (drive_s) {
      EXPECT_EQ(r.result.out, c.out) << proc_narrow(c.exe);
    }
    EXPECT_EQ(r.result.err, "");
    EXPECT_TRUE(dir_entries(r.temp).empty()) << proc_narrow(c.exe);
    canaries.expect_alive();
    EXPECT_EQ(dir_entries(cwd).size(), 2u);
  }
}

// The job holds only the launcher's own child: a program that the application starts and
// leaves running (an updater, a server it hands work to) lives on after the run, as it would
// had the application been started directly.
TEST_F(e2e, a_program_the_application_starts_outlives_the_run) {
  run r = launcher_run(L"e2e_probe.exe", {L"spawn=" + proc_sibling(L"e2e_sleeper.exe")});
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  const std::string pid = line_value(r.result.out, "spawned");
  ASSERT_FALSE(pid.empty()) << r.result.out;
  HANDLE spawned = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(pid));
  ASSERT_NE(spawned, nullptr);
  // The launcher has ended and its job with it; a program the job held would be ending now.
  EXPECT_EQ(WaitForSingleObject(spawned, 1000), (DWORD)WAIT_TIMEOUT);
  TerminateProcess(spawned, 0);
  CloseHandle(spawned);
  EXPECT_TRUE(dir_entries(r.temp).empty());
}

// The child runs in a job that ends it with its parent: a parent killed outright (as by the
// task manager) leaves no application running on without its files. (Nothing could remove the
// run directory of such a parent; the fixture removes it with the scratch directory.)
TEST_F(e2e, a_killed_parent_takes_its_child_along) {
  std::wstring temp = scratch_dir(L"e2e");
  proc_peer running(proc_sibling(L"e2e_probe.exe"), L"wait", "waiting", launcher_options(temp));
  // The child run is the launcher's own executable started by the launcher. Its parent alone
  // does not tell it: the parent's hidden window brings up Wine's desktop process when that is
  // not running yet, as another child of the launcher, outside the job, which outlives it.
  const std::wstring launcher_image = image_path(running.process);
  ASSERT_FALSE(launcher_image.empty());
  HANDLE child = nullptr;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != running.pid) continue;
    HANDLE candidate =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (candidate == nullptr) continue;
    if (child == nullptr && _wcsicmp(image_path(candidate).c_str(), launcher_image.c_str()) == 0) {
      child = candidate;
    } else {
      CloseHandle(candidate);
    }
  }
  CloseHandle(snapshot);
  ASSERT_NE(child, nullptr) << "the waiting application's process was not found";
  TerminateProcess(running.process, 1);
  EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the child outlived its parent";
  CloseHandle(child);
  running.release();
}

// A temporary path the system cannot deliver (here TMP and TEMP of 5,000 characters) stops the
// run with the expansion message before anything is made: going on without it would put the
// run directory in the root of the current drive.
TEST_F(e2e, an_unusable_temporary_path_stops_the_run_before_anything_is_made) {
  std::wstring cwd = scratch_dir(L"cwd");
  std::wstring too_long = L"C:\\" + std::wstring(5000, L't');
  proc_options options = launcher_options(too_long, cwd);
  proc_result r = proc_run_args(proc_sibling(L"e2e_probe.exe"), {L"out=must not run"}, options);
  EXPECT_TRUE(proc_aborted(r.exit_code)) << std::hex << r.exit_code;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error, couldn't runtime expand spec '{TEMP}\\onefile_", 0), 0u) << r.err;
  EXPECT_TRUE(dir_entries(cwd).empty());
  for (const std::wstring &name : dir_entries(cwd.substr(0, 2) + L"\\")) {
    EXPECT_NE(name.rfind(L"onefile_", 0), 0u) << proc_narrow(name);
  }
}
