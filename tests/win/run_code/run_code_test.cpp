// The UTF-8 helper of stowaway/run_code.h, through a packed launcher: a main-style function
// gets the launcher's arguments as UTF-8 bytes, whatever the script (the ANSI code page would
// turn them into question marks), argv[0] the launcher's path, and its result as exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

std::string hex_bytes(const std::string &text) {
  std::string out;
  char byte[4];
  for (unsigned char c : text) {
    snprintf(byte, sizeof byte, " %02x", c);
    out += byte;
  }
  return out;
}

// What the fixture prints for argv, ending with the argv[argc] line.
std::string expected_arguments(const std::vector<std::wstring> &argv) {
  std::string out = "argc " + std::to_string(argv.size()) + "\r\n";
  for (size_t i = 0; i < argv.size(); ++i)
    out += "argv[" + std::to_string(i) + "]" + hex_bytes(proc_narrow(argv[i])) + "\r\n";
  return out + "argv[argc] NULL\r\n";
}

struct launcher_run {
  proc_result result;
  std::wstring temp;
};

launcher_run launcher_start(const std::wstring &launcher, const std::vector<std::wstring> &args) {
  launcher_run run;
  run.temp = proc_scratch_dir(L"run_code");
  proc_options options;
  options.env[L"TMP"] = run.temp;
  options.env[L"TEMP"] = run.temp;
  run.result = proc_run_args(launcher, args, options);
  return run;
}

TEST(run_code_utf8, arguments_arrive_as_utf8_bytes) {
  const std::wstring launcher = proc_sibling(L"run_code_default.exe");
  // Latin, Greek, CJK, a character outside the BMP (a surrogate pair in UTF-16), an empty
  // argument, one with blanks and quotes.
  const std::vector<std::wstring> args = {L"plain", L"\u03a9mega", L"\u65e5\u672c\u8a9e", L"\U0001F600 smile", L"",
                                          L"two words \"quoted\""};
  launcher_run run = launcher_start(launcher, args);
  std::vector<std::wstring> argv = {launcher};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(run.result.out.substr(0, run.result.out.find("acp ")), expected_arguments(argv)) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.exit_code, 40u + argv.size()) << "the function's result is the launcher's exit code";
  // The run directory went with the run.
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((run.temp + L"\\onefile_*").c_str(), &found);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
  proc_tree_remove(run.temp);
}

TEST(run_code_utf8, code_page_option_makes_utf8_the_active_code_page) {
  launcher_run system = launcher_start(proc_sibling(L"run_code_default.exe"), {});
  launcher_run utf8 = launcher_start(proc_sibling(L"run_code_utf8.exe"), {L"\u00e9"});
  EXPECT_NE(system.result.out.find("acp " + std::to_string(GetACP()) + "\r\n"), std::string::npos)
      << system.result.out;
  EXPECT_NE(utf8.result.out.find("argv[1] c3 a9\r\n"), std::string::npos) << utf8.result.out;
  EXPECT_NE(utf8.result.out.find("acp 65001\r\n"), std::string::npos) << utf8.result.out;
  proc_tree_remove(system.temp);
  proc_tree_remove(utf8.temp);
}

}  // namespace
