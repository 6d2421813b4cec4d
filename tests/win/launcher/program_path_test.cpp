// The path a packed program is started from (launcher/program_path.cpp), chosen for run
// directories laid out below a scratch folder, and tried by starting a program from it: the
// path as it is below MAX_PATH units, the run directory's short form from there on, and no path
// where the short form does not fit either or leads to another directory than the held one.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "launcher/program_path_internal.h"
#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

std::wstring extended(const std::wstring &path) { return L"\\\\?\\" + path; }

// Makes path (absolute, of any length) and every folder above it that is missing.
bool dir_chain_make(const std::wstring &path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(extended(path.substr(0, at)).c_str(), nullptr);
  }
  return CreateDirectoryW(extended(path).c_str(), nullptr) ||
         GetLastError() == ERROR_ALREADY_EXISTS;
}

// Folders of fill characters, each "\" and at most width of them, exactly units long (at
// least 2).
std::wstring folders(size_t units, wchar_t fill, size_t width) {
  std::wstring text;
  while (units > 0) {
    size_t take = std::min(units, width + 1);
    if (units - take == 1) take--;  // room for one more folder of one character
    text += L"\\" + std::wstring(take - 1, fill);
    units -= take;
  }
  return text;
}

// The directory held as the run holds its own.
HANDLE dir_hold(const std::wstring &path) {
  return CreateFileW(extended(path).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The "\\?\" short form of dir, as the system gives it.
std::wstring short_form(const std::wstring &dir) {
  static wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(extended(dir).c_str(), buffer, 4096);
  return length > 0 && length < 4096 ? buffer : L"";
}

const char *form_name(program_path_form form) {
  switch (form) {
    case PROGRAM_PATH_FULL: return "full";
    case PROGRAM_PATH_SHORT: return "short";
    case PROGRAM_PATH_TOO_LONG: return "too long";
    case PROGRAM_PATH_ELSEWHERE: return "elsewhere";
  }
  return "?";
}

class program_path : public testing::Test {
 protected:
  void SetUp() override { scratch_ = proc_scratch_dir(L"program-path"); }
  void TearDown() override { proc_tree_remove(scratch_); }
  std::wstring scratch_;
};

// Run directories whose program path (run directory + "\" + name) is just below, at and far
// beyond MAX_PATH units, and whose short form (with its "\\?\") is just below and at it: each
// gets the path it can be started from, or none; a program put there starts from the path
// chosen, as itself. Folder names of eight digits have no other short form; those of q's
// shrink to one of a few units.
TEST_F(program_path, the_path_as_it_is_below_max_path_else_the_short_form_else_none) {
  struct choose_case {
    const char *what;
    std::wstring name;
    // The run directory below the scratch folder, given the scratch folder and the name.
    std::wstring (*layout)(const std::wstring &scratch, const std::wstring &name);
    program_path_form expected;
  };
  const choose_case cases[] = {
      {"the path one unit below MAX_PATH", L"tool.exe",
       [](const std::wstring &s, const std::wstring &n) {
         return s + folders(MAX_PATH - 1 - s.size() - 1 - n.size(), L'q', 60);
       },
       PROGRAM_PATH_FULL},
      {"the path at MAX_PATH", L"tool.exe",
       [](const std::wstring &s, const std::wstring &n) {
         return s + folders(MAX_PATH - s.size() - 1 - n.size(), L'q', 60);
       },
       PROGRAM_PATH_SHORT},
      {"the path of 600 units, a long name in a folder below", L"bin\\a program with a long name.exe",
       [](const std::wstring &s, const std::wstring &n) {
         return s + folders(600 - s.size() - 1 - n.size(), L'q', 100);
       },
       PROGRAM_PATH_SHORT},
      {"the short form one unit below MAX_PATH", L"tool.exe",
       [](const std::wstring &s, const std::wstring &n) {
         std::wstring base = s + L"\\" + std::wstring(100, L'q');
         dir_chain_make(base);
         return base + folders(MAX_PATH - 1 - short_form(base).size() - 1 - n.size(), L'0', 8);
       },
       PROGRAM_PATH_SHORT},
      {"the short form at MAX_PATH", L"tool.exe",
       [](const std::wstring &s, const std::wstring &n) {
         std::wstring base = s + L"\\" + std::wstring(100, L'q');
         dir_chain_make(base);
         return base + folders(MAX_PATH - short_form(base).size() - 1 - n.size(), L'0', 8);
       },
       PROGRAM_PATH_TOO_LONG},
      {"folders whose names are short already", L"tool.exe",
       [](const std::wstring &s, const std::wstring &) { return s + folders(300, L'0', 8); },
       PROGRAM_PATH_TOO_LONG},
  };
  for (const choose_case &c : cases) {
    SCOPED_TRACE(c.what);
    proc_tree_remove(scratch_);
    ASSERT_TRUE(CreateDirectoryW(scratch_.c_str(), nullptr));
    const std::wstring run_dir = c.layout(scratch_, c.name);
    const std::wstring program = run_dir + L"\\" + c.name;
    ASSERT_TRUE(dir_chain_make(program.substr(0, program.rfind(L'\\'))));
    ASSERT_TRUE(CopyFileW(proc_sibling(L"launcher_program_path_helper.exe").c_str(),
                          extended(program).c_str(), FALSE));
    HANDLE held = dir_hold(run_dir);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    static wchar_t chosen[4096];
    program_path_form form =
        program_path_choose(chosen, 4096, run_dir.c_str(), held, c.name.c_str());
    CloseHandle(held);
    ASSERT_STREQ(form_name(form), form_name(c.expected)) << program.size() << " units";
    if (form == PROGRAM_PATH_TOO_LONG) continue;
    const std::wstring path = chosen;
    if (form == PROGRAM_PATH_FULL) {
      EXPECT_EQ(path, program);
    }
    if (form == PROGRAM_PATH_SHORT) {
      EXPECT_EQ(path.rfind(L"\\\\?\\", 0), 0u) << proc_narrow(path);
      EXPECT_LT(path.size(), size_t{MAX_PATH}) << proc_narrow(path);
      EXPECT_EQ(path.substr(path.size() - c.name.size() - 1), L"\\" + c.name) << proc_narrow(path);
    }
    try {
      proc_result r = proc_run(path, L"tool");
      EXPECT_EQ(r.exit_code, 7u);
      EXPECT_TRUE(file_same(proc_wide(r.out), program)) << r.out;
    } catch (const std::runtime_error &e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The short form must lead to the directory the run holds: a held directory other than the one
// at the path (as if a folder above had been swapped) gets no path.
TEST_F(program_path, a_short_form_that_names_another_directory_than_the_held_one_is_none) {
  const std::wstring run_dir = scratch_ + L"\\run" + folders(300, L'q', 60);
  const std::wstring other = scratch_ + L"\\other";
  ASSERT_TRUE(dir_chain_make(run_dir));
  ASSERT_TRUE(dir_chain_make(other));
  static wchar_t chosen[4096];
  HANDLE held = dir_hold(other);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(form_name(program_path_choose(chosen, 4096, run_dir.c_str(), held, L"tool.exe")),
               form_name(PROGRAM_PATH_ELSEWHERE));
  CloseHandle(held);
  held = dir_hold(run_dir);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(form_name(program_path_choose(chosen, 4096, run_dir.c_str(), held, L"tool.exe")),
               form_name(PROGRAM_PATH_SHORT));
  CloseHandle(held);
}

}  // namespace
