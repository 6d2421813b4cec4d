// Running test programs as separate processes and collecting what they print.
#include "tests/win/common/proc.h"


#include <sstream>
#include <stdexcept>
#include <system_error>

std::string proc_narrow(const std::wstring &text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring proc_wide(const std::string &text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
  std::wstring out((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n);
  return out;
}

proc_options proc_options_clean(
    const std::map<std::wstring, std::optional<std::wstring>> &extra) {
  proc_options options;
  for (const wchar_t *name : {L"TOLVAR_ONEFILE_PARENT", L"TOLVAR_ONEFILE_START",
                              L"TOLVAR_ONEFILE_TIME_US", L"TOLVAR_ONEFILE_RANDOM"}) {
    options.env[name] = std::nullopt;
  }
  for (const auto &[name, value] : extra) options.env[name] = value;
  return options;
}

std::string line_value(const std::string &out, const std::string &key) {
  size_t at = out.find(key + "=");
  if (at == std::string::npos) return "";
  size_t start = at + key.size() + 1;
  return out.substr(start, out.find("\r\n", start) - start);
}

std::vector<std::string> proc_lines(const std::string &out) {
  std::vector<std::string> result;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

// An inheritable handle to a new temporary file that collects one stream. The file goes when
// the last handle to it closes: a process that outlives its run (a grandchild that inherited
// the handle) would otherwise keep the deletion below from happening.
static HANDLE capture_file_open(std::wstring &path) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, dir);
  GetTempFileNameW(dir, L"cap", 0, name);
  path = name;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create capture file");
  return h;
}

static std::string capture_file_read(HANDLE h, const std::wstring &path) {
  std::string data;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(h);
  DeleteFileW(path.c_str());
  return data;
}

std::wstring proc_environment_block(const proc_options &options) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t *block = GetEnvironmentStringsW();
  for (wchar_t *p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    size_t eq = entry.find(L'=', 1);  // entries like "=C:=C:\" start with '='
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto &[name, value] : options.env) {
    for (auto it = vars.begin(); it != vars.end();) {  // names are case-insensitive
      it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? vars.erase(it) : std::next(it);
    }
    if (value) vars[name] = *value;
  }
  std::wstring out;
  for (const auto &[name, value] : vars) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

proc_result proc_run(const std::wstring &application, const std::wstring &command_line,
                     const proc_options &options) {
  std::wstring out_path, err_path;
  HANDLE out = capture_file_open(out_path);
  HANDLE err = capture_file_open(err_path);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  std::wstring cmd = command_line;
  std::wstring env = proc_environment_block(options);
  BOOL ok = FALSE;
  DWORD create_error = ERROR_SUCCESS;
  // Wine now and then fails a start it would make a moment later with ERROR_INTERNAL_ERROR
  // (seen once in a loaded full run, a program that started every other time); Windows gives
  // that error for no start a test makes. The test is about the program, not that hiccup.
  for (int attempt = 0; attempt < 3; attempt++) {
    ok = CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | options.creation_flags, env.data(),
                        options.cwd.empty() ? nullptr : options.cwd.c_str(), &si, &pi);
    create_error = GetLastError();
    if (ok || create_error != ERROR_INTERNAL_ERROR) break;
    cmd = command_line;
    Sleep(100);
  }
  CloseHandle(in);
  if (!ok) {
    capture_file_read(out, out_path);
    capture_file_read(err, err_path);
    throw std::runtime_error("CreateProcessW failed for " + proc_narrow(application) +
                             ", error " + std::to_string(create_error));
  }
  CloseHandle(pi.hThread);
  DWORD waited = WaitForSingleObject(pi.hProcess, options.timeout_ms);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 0xDEAD);
  proc_result result;
  GetExitCodeProcess(pi.hProcess, &result.exit_code);
  CloseHandle(pi.hProcess);
  result.out = capture_file_read(out, out_path);
  result.err = capture_file_read(err, err_path);
  if (waited != WAIT_OBJECT_0) throw std::runtime_error("process timed out: " + proc_narrow(command_line));
  return result;
}

std::wstring proc_quote(const std::wstring &argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

proc_result proc_run_args(const std::wstring &application, const std::vector<std::wstring> &args,
                          const proc_options &options) {
  std::wstring cmd = proc_quote(application);
  for (const auto &a : args) cmd += L" " + proc_quote(a);
  return proc_run(application, cmd, options);
}

proc_peer::proc_peer(const std::wstring &program, const std::wstring &argument,
                   const std::string &ready_line, const proc_options &options) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
      !CreatePipe(&out_read, &out_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Our ends stay in this process, so that only the peer holds its side of each pipe.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  PROCESS_INFORMATION info = {};
  std::wstring command = proc_quote(program) + (argument.empty() ? L"" : L" " + argument);
  std::wstring env = proc_environment_block(options);
  BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT, env.data(),
                           options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &info);
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (!ok) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    throw std::runtime_error("cannot start " + proc_narrow(program));
  }
  CloseHandle(info.hThread);
  process = info.hProcess;
  input = in_write;
  pid = info.dwProcessId;
  std::string said;
  char c;
  DWORD got = 0;
  while (said.find('\n') == std::string::npos && ReadFile(out_read, &c, 1, &got, nullptr) &&
         got == 1)
    said += c;
  CloseHandle(out_read);
  if (said.rfind(ready_line, 0) != 0)
    throw std::runtime_error("peer did not start: " + proc_narrow(program));
}

void proc_peer::release(bool keep_handle) {
  if (input != nullptr) CloseHandle(input);
  input = nullptr;
  if (process == nullptr) return;
  if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  if (!keep_handle) {
    CloseHandle(process);
    process = nullptr;
  }
}

std::wstring proc_sibling(const std::wstring &file_name) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring dir = self;
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + file_name;
}

bool proc_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string proc_system_text(DWORD code) {
  char *text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, 1033, (LPSTR)&text, 0, nullptr);
  std::string result = text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n')) result.pop_back();
  return result;
}

bool proc_aborted(DWORD exit_code) { return exit_code == 3 || exit_code == 0xC0000409; }

std::wstring proc_scratch_dir(const std::wstring &tag) {
  wchar_t dir[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, dir);
  static unsigned counter = 0;
  std::wstring path = std::wstring(dir) + L"stowaway-test-" + tag + L"-" +
                      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  proc_tree_remove(path);
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

// Never through the shell's file operation: handed a path it cannot take (one past 260
// units, or with a name such as "S:" inside), Wine's builds an empty one and deletes the
// contents of the current directory instead. The extended-length form keeps long paths whole
// and stops any name inside from being read as a drive.
// Not the C++ library's remove_all either: given the same extended-length paths, it left the
// trees of the long-path tests behind.
static void tree_remove_extended(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  // A link or junction goes as itself; what it leads to is left alone.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") tree_remove_extended(path + L"\\" + name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  RemoveDirectoryW(path.c_str());
}

void proc_tree_remove(const std::wstring &path) {
  if (path.size() < 4 || path[1] != L':' || path[2] != L'\\') return;  // absolute paths only
  tree_remove_extended(L"\\\\?\\" + path);
}
