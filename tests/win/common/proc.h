// Test support for the Windows tests: run a program as a separate process with a chosen
// command line and environment, and collect its exit code and both output streams apart.
#pragma once
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

struct proc_result {
  DWORD exit_code = 0;
  std::string out;  // standard output, bytes as written (text mode gives CR LF)
  std::string err;  // standard error
};

struct proc_options {
  // Variables to set (a value) or remove (std::nullopt) in the child's environment, on top
  // of this process's own.
  std::map<std::wstring, std::optional<std::wstring>> env;
  // Working directory of the child; empty for this process's own.
  std::wstring cwd;
  // Give up and fail the test after this long.
  DWORD timeout_ms = 60000;
  // Further process-creation flags (CREATE_NEW_CONSOLE, say).
  DWORD creation_flags = 0;
};

// The environment block of this process with options.env applied, sorted as Windows wants: what
// proc_run gives its child, for a test that starts one itself.
std::wstring proc_environment_block(const proc_options &options);

// Runs application (a full path) with the complete command line command_line (argv[0]
// included, quoted by the caller).
proc_result proc_run(const std::wstring &application, const std::wstring &command_line,
                     const proc_options &options = {});

// Quotes one argument the way the Windows command-line convention splits it back.
std::wstring proc_quote(const std::wstring &argument);
// Runs application with argv[0] = application and the given further arguments, quoted.
proc_result proc_run_args(const std::wstring &application, const std::vector<std::wstring> &args,
                          const proc_options &options = {});

// Options for a program that must start as a run of its own: the environment is this
// process's without any of the run values a parent run leaves its child (TOLVAR_ONEFILE_PARENT,
// _START, _TIME_US, _RANDOM), with extra set or removed on top.
proc_options proc_options_clean(
    const std::map<std::wstring, std::optional<std::wstring>> &extra = {});
// Output split into lines, each without its LF or CR LF.
std::vector<std::string> proc_lines(const std::string &out);
// The value printed on the line "key=value" (CR LF ended), or "" when there is none.
std::string line_value(const std::string &out, const std::string &key);

// A process started with pipes on its standard input and output. It is running, with its main
// module known to other processes, once it has printed a line that starts with ready_line; it
// ends when its input is closed.
struct proc_peer {
  HANDLE process = nullptr;
  HANDLE input = nullptr;  // our end of its standard input
  DWORD pid = 0;

  explicit proc_peer(const std::wstring &program, const std::wstring &argument = L"",
                     const std::string &ready_line = "ready", const proc_options &options = {});
  // Lets the peer end and waits for it; the process handle stays open if keep_handle.
  void release(bool keep_handle = false);
  ~proc_peer() { release(); }
  proc_peer(const proc_peer &) = delete;
  proc_peer &operator=(const proc_peer &) = delete;
};

// Full path of a program that the build put beside the running test program.
std::wstring proc_sibling(const std::wstring &file_name);

// The ways the standard abort ends a process: fail-fast gives 0xC0000409 on current Windows;
// older systems and Wine give exit code 3.
bool proc_aborted(DWORD exit_code);

// True when running under Wine rather than Windows.
bool proc_under_wine();

// The system's US-English text for code with its trailing line ends cut, as failure lines
// carry it (computed here independently of the code under test); empty when the system has
// none. Wine's texts are its own ("Module not found." for 126, where Windows says "The
// specified module could not be found."), so tests take the expected text from the system
// they run on; the codes are the same on both.
std::string proc_system_text(DWORD code);

// A fresh empty directory under the temporary directory, for one test's files.
std::wstring proc_scratch_dir(const std::wstring &tag);
// Removes a directory tree (best effort).
void proc_tree_remove(const std::wstring &path);

std::string proc_narrow(const std::wstring &text);  // UTF-8
std::wstring proc_wide(const std::string &text);    // from UTF-8
