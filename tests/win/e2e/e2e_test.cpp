// Launchers made by the packer, run as a user runs them: what each stream shows, the exit
// code, and that the run directory is gone afterwards. Each run gets a scratch directory as
// its TMP and TEMP, so "nothing left behind" means that directory is empty again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

struct run {
  proc_result result;
  std::wstring temp;  // the scratch temporary directory of this run
};

run launcher_run(const std::wstring &exe, const std::vector<std::wstring> &args,
                 std::wstring argv0 = L"") {
  run r;
  r.temp = proc_scratch_dir(L"e2e");
  proc_options options;
  options.env[L"TMP"] = r.temp;
  options.env[L"TEMP"] = r.temp;
  for (const char *name : {"TOLVAR_ONEFILE_PARENT", "TOLVAR_ONEFILE_START", "TOLVAR_ONEFILE_TIME_US",
                           "TOLVAR_ONEFILE_RANDOM", "TOLVAR_ONEFILE_DIRECTORY", "TOLVAR_ORIGINAL_ARGV0"}) {
    options.env[proc_wide(name)] = std::nullopt;
  }
  // A bare file name is a launcher the build put beside this test; anything else a full path.
  std::wstring path = exe.find(L'\\') == std::wstring::npos ? proc_sibling(exe) : exe;
  std::wstring command = proc_quote(argv0.empty() ? path : argv0);
  for (const auto &a : args) command += L" " + proc_quote(a);
  r.result = proc_run(path, command, options);
  return r;
}

// Names in a directory, "." and ".." left out.
std::vector<std::wstring> dir_entries(const std::wstring &dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

// The value printed on the line "key=value", or "" when there is none.
std::string line_value(const std::string &out, const std::string &key) {
  size_t at = out.find(key + "=");
  if (at == std::string::npos) return "";
  size_t start = at + key.size() + 1;
  return out.substr(start, out.find("\r\n", start) - start);
}

std::string long_path(const std::wstring &path) {
  wchar_t full[4096];
  DWORD n = GetLongPathNameW(path.c_str(), full, 4096);
  return proc_narrow(n > 0 && n < 4096 ? std::wstring(full) : path);
}

}  // namespace

TEST(e2e, exit_code_of_run_code_is_the_launchers) {
  for (unsigned long code : {0ul, 1ul, 2ul, 3ul, 7ul, 255ul, 0xC0000409ul, 0xFFFFFFFFul}) {
    run r = launcher_run(L"e2e_probe.exe", {L"exit=" + std::to_wstring(code)});
    EXPECT_EQ(r.result.exit_code, code);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.err, "");
    EXPECT_TRUE(dir_entries(r.temp).empty()) << "left behind in " << proc_narrow(r.temp);
    proc_tree_remove(r.temp);
  }
}

TEST(e2e, application_output_reaches_each_stream) {
  run r = launcher_run(L"e2e_probe.exe", {L"out=to stdout", L"err=to stderr", L"out=again"});
  EXPECT_EQ(r.result.exit_code, 0u);
  EXPECT_EQ(r.result.out, "to stdout\r\nagain\r\n");
  EXPECT_EQ(r.result.err, "to stderr\r\n");
  proc_tree_remove(r.temp);
}

TEST(e2e, arguments_reach_run_code_with_the_module_path_first) {
  for (const wchar_t *exe : {L"e2e_probe.exe", L"e2e probe spaced.exe"}) {
    run r = launcher_run(exe, {L"args", L"two words", L"C:\\trail\\", L"", L"q\"uote", L"a\\\\\"b"});
    EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
    // The empty argument is lost on the way: an empty argument re-quotes to nothing.
    std::string expected = "argv[0]=" + proc_narrow(proc_sibling(exe)) + "\r\n" +
                           "argv[1]=args\r\n"
                           "argv[2]=two words\r\n"
                           "argv[3]=C:\\trail\\\r\n"
                           "argv[4]=q\"uote\r\n"
                           "argv[5]=a\\\\\"b\r\n";
    EXPECT_EQ(r.result.out, expected);
    proc_tree_remove(r.temp);
  }
}

TEST(e2e, run_directory_is_fresh_under_temp_and_gone_afterwards) {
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
  proc_tree_remove(r.temp);
}

TEST(e2e, application_learns_the_launcher_directory_and_its_first_argument_as_typed) {
  run r = launcher_run(L"e2e_probe.exe", {L"env"}, L"e2e_probe");
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  std::wstring dir = proc_sibling(L"");
  dir.pop_back();  // no trailing backslash
  EXPECT_EQ(line_value(r.result.out, "TOLVAR_ONEFILE_DIRECTORY"), proc_narrow(dir));
  EXPECT_EQ(line_value(r.result.out, "TOLVAR_ORIGINAL_ARGV0"), "e2e_probe");
  proc_tree_remove(r.temp);
}

// Values left in the environment by an earlier run are discarded: the parent run makes its
// own, so a launcher started from inside another run gets a directory of its own.
TEST(e2e, values_inherited_from_an_earlier_run_are_not_reused) {
  run r;
  r.temp = proc_scratch_dir(L"e2e");
  proc_options options;
  options.env[L"TMP"] = r.temp;
  options.env[L"TEMP"] = r.temp;
  options.env[L"TOLVAR_ONEFILE_PARENT"] = std::to_wstring(GetCurrentProcessId());
  options.env[L"TOLVAR_ONEFILE_TIME_US"] = L"123456";
  options.env[L"TOLVAR_ONEFILE_RANDOM"] = L"stalestale1";
  r.result = proc_run_args(proc_sibling(L"e2e_probe.exe"), {L"where"}, options);
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  std::string main_path = line_value(r.result.out, "main");
  EXPECT_EQ(main_path.find("123456"), std::string::npos) << main_path;
  EXPECT_EQ(main_path.find("stalestale1"), std::string::npos) << main_path;
  EXPECT_TRUE(dir_entries(r.temp).empty());
  proc_tree_remove(r.temp);
}

// A start whose marker names a live launcher of the same file that did not create it, in any
// spelling, with TMP and RANDOM forged to point the run directory at a planted main.dll: the
// marker is a claim the system's record of the creator contradicts, so this is a parent run. It
// discards the forged values, unpacks its own files and runs its own application.
TEST(e2e, a_forged_child_start_loads_nothing_foreign) {
  std::wstring scratch = proc_scratch_dir(L"e2e");
  std::wstring temp = scratch + L"\\tmp", evil = scratch + L"\\evil2";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(evil.c_str(), nullptr));
  // Where TMP\onefile_<pid>_000001_x\..\..\evil2 leads: a main library without run_code, whose
  // loading would end the run with "Error, DLL entry point not found.".
  ASSERT_TRUE(CopyFileW(proc_sibling(L"child_args_fixtures\\fixture_no_export.dll").c_str(),
                        (evil + L"\\main.dll").c_str(), FALSE));
  std::wstring exe = proc_sibling(L"e2e_probe.exe");
  // A running launcher: a parent run whose application waits on its standard input.
  proc_peer running(exe, L"wait", "waiting");

  for (const std::wstring prefix : {L"", L" ", L"+"}) {
    proc_options options;
    options.env[L"TMP"] = temp;
    options.env[L"TEMP"] = temp;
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
  proc_tree_remove(scratch);
}

// The application's own loads by bare name search the run directory (and System32), never the
// launcher's folder: a library of the same name planted beside the launcher is not loaded.
TEST(e2e, a_bare_name_load_finds_the_packed_library_not_one_beside_the_launcher) {
  std::wstring scratch = proc_scratch_dir(L"e2e");
  std::wstring copy = scratch + L"\\e2e_probe.exe";
  ASSERT_TRUE(CopyFileW(proc_sibling(L"e2e_probe.exe").c_str(), copy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(proc_sibling(L"e2e_planted\\probe_plugin.dll").c_str(),
                        (scratch + L"\\probe_plugin.dll").c_str(), FALSE));
  run r = launcher_run(copy, {L"load=probe_plugin.dll"});
  EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
  EXPECT_EQ(r.result.out, "load: packed\r\n");
  proc_tree_remove(r.temp);
  proc_tree_remove(scratch);
}

// The run directory is closed to everyone but SYSTEM and Administrators when the launcher runs
// elevated, as it asks to: its DACL is protected (nothing inherited from the temporary folder)
// and every file below inherits it. A start without elevation also grants the user (see the
// extraction tests for both kinds of token).
TEST(e2e, run_directory_dacl_is_protected_and_inherited) {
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
  proc_tree_remove(r.temp);
}

TEST(e2e, failures_are_reported_with_their_message_stream_and_code) {
  struct failure_case {
    const wchar_t *exe;
    std::string out;
    bool run_dir_removed;  // only the end of a parent run whose child ran removes it
  };
  const failure_case cases[] = {
      {L"e2e_no_export.exe", "Error, DLL entry point not found.\r\n", true},
      {L"e2e_truncated.exe", "Error, couldn't decode attached data.\r\n", false},
  };
  for (const auto &c : cases) {
    run r = launcher_run(c.exe, {L"an argument"});
    EXPECT_EQ(r.result.exit_code, 2u) << proc_narrow(c.exe);
    EXPECT_EQ(r.result.out, c.out);
    EXPECT_EQ(r.result.err, "");
    if (c.run_dir_removed) {
      EXPECT_TRUE(dir_entries(r.temp).empty()) << proc_narrow(c.exe);
    }
    proc_tree_remove(r.temp);
  }
}
