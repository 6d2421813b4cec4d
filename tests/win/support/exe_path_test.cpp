// The executable path and the two normalisation steps behind its resolved form: final path
// with the extended-length prefix removed, directory part in short form, file name kept long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exe_path.h"
#include "support/exe_path_internal.h"
#include "tests/win/common/proc.h"

namespace {

// The 8.3 name the file system keeps for the last component of path, or the component itself
// where there is none. This comes from the directory listing, independently of
// GetShortPathNameW, which the code under test uses.
std::wstring short_component(const std::wstring &path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return L"";
  FindClose(search);
  return found.cAlternateFileName[0] != L'\0' ? found.cAlternateFileName : found.cFileName;
}

// path with every directory component after the drive in its 8.3 spelling where it has one.
std::wstring short_spelling(const std::wstring &path) {
  size_t cut = path.find(L'\\');
  std::wstring long_prefix = path.substr(0, cut);
  std::wstring result = long_prefix;
  while (cut != std::wstring::npos) {
    size_t next = path.find(L'\\', cut + 1);
    std::wstring component =
        path.substr(cut + 1, next == std::wstring::npos ? next : next - cut - 1);
    long_prefix += L"\\" + component;
    std::wstring alternate = short_component(long_prefix);
    bool has_alternate = !alternate.empty() && _wcsicmp(alternate.c_str(), component.c_str()) != 0;
    result += L"\\" + (has_alternate ? alternate : component);
    cut = next;
  }
  return result;
}

std::wstring long_form(const std::wstring &path) {
  wchar_t buffer[4096];
  DWORD n = GetLongPathNameW(path.c_str(), buffer, 4096);
  return n == 0 || n >= 4096 ? path : std::wstring(buffer);
}

void file_create(const std::wstring &path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// A scratch directory holding long names at two levels, with their short spellings.
class exe_path : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = long_form(proc_scratch_dir(L"exe-path"));
    dir_long_ = scratch_ + L"\\Long Directory Name For Tests";
    sub_long_ = dir_long_ + L"\\Another Long Subdirectory";
    ASSERT_TRUE(CreateDirectoryW(dir_long_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(sub_long_.c_str(), nullptr));
    file_create(dir_long_ + L"\\Long File Name.txt");
    file_create(sub_long_ + L"\\Deep File Name.txt");
    scratch_short_ = short_spelling(scratch_);
    dir_short_ = short_spelling(dir_long_);
    sub_short_ = short_spelling(sub_long_);
  }
  static void TearDownTestSuite() { proc_tree_remove(scratch_); }

  static std::wstring scratch_, scratch_short_, dir_long_, dir_short_, sub_long_, sub_short_;
};
std::wstring exe_path::scratch_, exe_path::scratch_short_, exe_path::dir_long_,
    exe_path::dir_short_, exe_path::sub_long_, exe_path::sub_short_;

// Real Windows can have 8.3 names switched off per volume (fsutil 8dot3name; recent versions
// create new non-system volumes that way); GetShortPathNameW then returns the long names and
// the directory part stays long, which the expectations below follow because they take the
// short names from the directory listing. Where the listing has 8.3 names (always under Wine),
// the resolved executable path must use them: the spelling the code gives differs from the
// long one, at every level the fixture has.
TEST_F(exe_path, path_dir_shorten_uses_the_short_name_of_every_level_that_has_one) {
  if (sub_short_ == sub_long_) GTEST_SKIP() << "8.3 names are disabled on this volume";
  wchar_t buffer[4096];
  wcscpy(buffer, (sub_long_ + L"\\Deep File Name.txt").c_str());
  path_dir_shorten(buffer, 4096);
  const std::wstring shortened = buffer;
  EXPECT_EQ(shortened, sub_short_ + L"\\Deep File Name.txt");
  const std::wstring upper = dir_long_.substr(dir_long_.find_last_of(L'\\') + 1);
  const std::wstring lower = sub_long_.substr(dir_long_.size() + 1);
  for (const auto &[level_path, level] : {std::pair{dir_long_, upper}, std::pair{sub_long_, lower}}) {
    if (_wcsicmp(short_component(level_path).c_str(), level.c_str()) == 0) continue;  // no 8.3 name
    EXPECT_EQ(shortened.find(L"\\" + level + L"\\"), std::wstring::npos) << proc_narrow(shortened);
  }
}

struct rewrite_case {
  std::wstring path;
  std::wstring expected;
};

TEST_F(exe_path, path_resolve_gives_the_final_path_or_leaves_the_path_alone) {
  const rewrite_case cases[] = {
      {dir_long_ + L"\\Long File Name.txt", dir_long_ + L"\\Long File Name.txt"},
      {dir_short_ + L"\\Long File Name.txt", dir_long_ + L"\\Long File Name.txt"},
      {sub_short_ + L"\\Deep File Name.txt", sub_long_ + L"\\Deep File Name.txt"},
      // Missing files and directories cannot be opened: unchanged, short spelling included.
      {dir_short_ + L"\\missing.txt", dir_short_ + L"\\missing.txt"},
      {dir_long_, dir_long_},
      {dir_short_, dir_short_},
      {sub_short_ + L"\\", sub_short_ + L"\\"},
  };
  for (const rewrite_case &c : cases) {
    wchar_t buffer[4096];
    wcscpy(buffer, c.path.c_str());
    path_resolve(buffer, 4096);
    EXPECT_EQ(std::wstring(buffer), c.expected) << proc_narrow(c.path);
  }
}

struct capacity_case {
  size_t capacity;
  bool aborts;
};

// The service reports the final path with its "\\?\" prefix, so the capacity must hold that
// form and its NUL, though the prefix is removed afterwards; the short spelling the call
// starts from fits in every case.
TEST_F(exe_path, path_resolve_ends_abnormally_when_the_final_path_does_not_fit) {
  const std::wstring start = dir_short_ + L"\\Long File Name.txt";
  const std::wstring final_path = dir_long_ + L"\\Long File Name.txt";
  const size_t reported = 4 + final_path.size();
  const capacity_case cases[] = {
      {reported + 1, false},
      {reported, true},
      {final_path.size() + 1, true},
  };
  for (const capacity_case &c : cases) {
    ASSERT_LE(start.size() + 1, c.capacity);
    proc_result r = proc_run_args(proc_sibling(L"support_helper.exe"),
                                  {L"resolve", start, std::to_wstring(c.capacity)});
    if (c.aborts) {
      EXPECT_TRUE(proc_aborted(r.exit_code)) << c.capacity << " " << std::hex << r.exit_code;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.exit_code, 0u) << c.capacity;
      EXPECT_EQ(r.out, proc_narrow(final_path) + "\r\n");
    }
  }
}

TEST(path_prefix_strip, keeps_only_drive_and_unc_forms_short) {
  const rewrite_case cases[] = {
      {L"\\\\?\\C:\\x", L"C:\\x"},
      {L"\\\\?\\z:", L"z:"},
      {L"\\\\?\\UNC\\srv\\share\\x", L"\\\\srv\\share\\x"},
      {L"\\\\?\\UNC\\", L"\\\\"},
      {L"\\\\?\\UNC", L"\\\\?\\UNC"},
      {L"\\\\?\\unc\\srv\\share", L"\\\\?\\unc\\srv\\share"},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x",
       L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x"},
      {L"\\\\?\\", L"\\\\?\\"},
      {L"\\\\?\\C", L"\\\\?\\C"},
      {L"\\\\?", L"\\\\?"},
      {L"", L""},
      {L"C:\\x", L"C:\\x"},
      {L"\\\\srv\\share\\x", L"\\\\srv\\share\\x"},
      {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
  };
  for (const rewrite_case &c : cases) {
    wchar_t buffer[128];
    wmemset(buffer, L'#', 128);
    wcscpy(buffer, c.path.c_str());
    path_prefix_strip(buffer);
    EXPECT_EQ(std::wstring(buffer), c.expected) << proc_narrow(c.path);
    EXPECT_EQ(buffer[c.path.size() + 1], L'#') << proc_narrow(c.path);
  }
}

TEST_F(exe_path, path_dir_shorten_shortens_the_directory_and_keeps_the_file_name) {
  const rewrite_case cases[] = {
      {dir_long_ + L"\\Long File Name.txt", dir_short_ + L"\\Long File Name.txt"},
      {sub_long_ + L"\\Deep File Name.txt", sub_short_ + L"\\Deep File Name.txt"},
      {dir_short_ + L"\\Long File Name.txt", dir_short_ + L"\\Long File Name.txt"},
      // Only the directory has to exist.
      {dir_long_ + L"\\missing file.txt", dir_short_ + L"\\missing file.txt"},
      // A trailing backslash: the whole text is the directory, the file name is empty.
      {sub_long_ + L"\\", sub_short_ + L"\\"},
      {scratch_ + L"\\No Such Directory\\x.txt", scratch_ + L"\\No Such Directory\\x.txt"},
      {scratch_ + L"\\x.txt", scratch_short_ + L"\\x.txt"},
      // Without a backslash the whole text is the directory part (relative to the current
      // directory, the scratch directory here).
      {L"Long Directory Name For Tests", dir_short_.substr(scratch_short_.size() + 1)},
      {L"No Such Name", L"No Such Name"},
      {L"", L""},
  };
  wchar_t previous[4096];
  GetCurrentDirectoryW(4096, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch_.c_str()));
  for (const rewrite_case &c : cases) {
    wchar_t buffer[4096];
    wcscpy(buffer, c.path.c_str());
    path_dir_shorten(buffer, 4096);
    EXPECT_EQ(std::wstring(buffer), c.expected) << proc_narrow(c.path);
  }
  SetCurrentDirectoryW(previous);
}

// A copy of a helper in the long-named directory, started through either spelling: the plain
// form is the module file name as the system reports it, the resolved form has the directory
// in short form either way, and each form is computed once.
TEST_F(exe_path, plain_form_is_the_module_name_and_resolved_form_is_shortened) {
  const std::wstring copy_long = dir_long_ + L"\\Path Helper Copy.exe";
  ASSERT_TRUE(
      CopyFileW(proc_sibling(L"support_helper.exe").c_str(), copy_long.c_str(), FALSE));
  const std::wstring spellings[] = {copy_long, dir_short_ + L"\\Path Helper Copy.exe"};
  for (const std::wstring &start : spellings) {
    proc_result r = proc_run_args(start, {L"exe-path"});
    ASSERT_EQ(r.exit_code, 0u) << proc_narrow(start);
    std::string module = r.out.substr(0, r.out.find("\r\n"));
    ASSERT_EQ(module.rfind("module=", 0), 0u) << r.out;
    module = module.substr(7);
    EXPECT_EQ(r.out, "module=" + module + "\r\nplain=" + module +
                         "\r\nresolved=" + proc_narrow(dir_short_) + "\\Path Helper Copy.exe\r\n" +
                         "plain again=same\r\nresolved again=same\r\n");
  }
}

TEST(exe_path_cache, resolved_form_names_this_file_with_a_drive_letter_and_is_stable) {
  const wchar_t *resolved = exe_path_resolved();
  const wchar_t *plain = exe_path_plain();
  wchar_t module[4097];
  GetModuleFileNameW(nullptr, module, 4097);
  EXPECT_STREQ(plain, module);
  EXPECT_TRUE(iswalpha(resolved[0]) && resolved[1] == L':' && resolved[2] == L'\\')
      << proc_narrow(resolved);
  // Normalising the resolved form again changes nothing: role detection relies on both
  // sides of its comparison reaching the same text.
  wchar_t again[4097];
  wcscpy(again, resolved);
  path_resolve(again, 4097);
  path_dir_shorten(again, 4097);
  EXPECT_STREQ(again, resolved);
  EXPECT_EQ(exe_path_resolved(), resolved);
  EXPECT_EQ(exe_path_plain(), plain);
}

}  // namespace
