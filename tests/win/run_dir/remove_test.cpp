// The run directory's removal, seen from outside: run_dir_remove and the recursive delete
// under it (tree_remove), each run once by the helper in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

const std::wstring helper = proc_sibling(L"run_dir_helper.exe");

// ---- run_dir_remove ----

struct remove_case {
  const char *label;
  bool make_tree;
  const wchar_t *extraction;  // run_dir_created, "1" or "0"
  bool removed;
  const char *attempts;
};

TEST(run_dir_remove, removes_the_tree_once_extraction_has_started_and_nothing_before) {
  const remove_case cases[] = {
      {"nested tree", true, L"1", true, "attempts=1\r\n"},
      // A first attempt on an absent directory fails silently; the existence test ends it
      // without a pause.
      {"directory absent", false, L"1", true, "attempts=1\r\n"},
      {"extraction not started", true, L"0", false, "attempts=0\r\n"},
  };
  for (const remove_case &c : cases) {
    const std::wstring scratch = proc_scratch_dir(L"remove");
    const std::wstring dir = c.make_tree ? run_dir_sample_make(scratch) : scratch + L"\\onefile_absent";
    proc_result r = proc_run_args(helper, {L"remove", dir, c.extraction});
    EXPECT_EQ(r.exit_code, 0u) << c.label;
    EXPECT_EQ(r.out, c.attempts) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(file_exists(dir), !c.removed) << c.label;
    if (c.make_tree && !c.removed) {
      EXPECT_TRUE(file_exists(dir + L"\\lib\\site\\pkg\\module.pyd")) << c.label;
    }
    proc_tree_remove(scratch);
  }
}

// A file that another process holds open without delete sharing keeps the directory alive:
// the removal is attempted 21 times, with a pause (time for whoever holds a file to let go)
// after each of the first 20, and then given up without a word. The launcher pauses 100 ms;
// the test sets 1 ms, and the helper notes each pause with the passes made before it.
TEST(run_dir_remove, gives_up_silently_after_21_attempts_on_a_held_directory) {
  const std::wstring scratch = proc_scratch_dir(L"held");
  const std::wstring dir = run_dir_sample_make(scratch);
  HANDLE held = CreateFileW((dir + L"\\lib\\runtime.dll").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  proc_result r = proc_run_args(helper, {L"remove", dir, L"1", L"1"});
  CloseHandle(held);
  std::string expected = "attempts=21\r\n";
  for (int passes = 1; passes <= 20; passes++) {
    expected += "pause 1 after " + std::to_string(passes) + "\r\n";
  }
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(file_exists(dir + L"\\lib\\runtime.dll"));
  proc_tree_remove(scratch);
}

// The folders a run made above its run directory go at its end only when the run directory went
// from where it was made. When a folder above was renamed meanwhile and another made at its name
// (possible where nothing held the folders above), what stands at the old path is not the run's:
// the new folder stays, empty as it was made. (Where the run directory itself went, the system
// decides: Wine names a handle by the path it was opened with, so the moved directory stays.)
TEST(run_dir_remove, a_folder_made_above_is_left_when_the_run_directory_moved_away) {
  const std::wstring scratch = proc_scratch_dir(L"moved");
  const std::wstring parent = scratch + L"\\fwd";
  proc_result r = proc_run_args(helper, {L"moved", parent + L"\\run"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  if (r.out != "moved=1\r\n") {
    // The system would not let the folder go with the run directory open below it: the case
    // cannot arise there.
    proc_tree_remove(scratch);
    GTEST_SKIP() << r.out << r.err;
  }
  EXPECT_TRUE(file_exists(parent));
  EXPECT_TRUE(dir_entries(parent).empty());
  proc_tree_remove(scratch);
}

// ---- tree_remove ----

// The removal refuses any root that is not a directory below a drive or share root: a drive
// root, a drive-relative or relative path, an empty one. A canary at the root of the test
// prefix's scratch drive S: (and in the helper's current directory) shows that nothing was
// touched. S: exists only in the test prefix; elsewhere the drive-root rows are skipped.
TEST(tree_remove, refuses_roots_that_are_not_below_a_drive_or_share_root) {
  const bool drive_s = GetFileAttributesW(L"S:\\") != INVALID_FILE_ATTRIBUTES;
  const std::wstring cwd = proc_scratch_dir(L"tree-cwd");
  const std::wstring in_cwd = cwd + L"\\canary.txt";
  const std::wstring at_root = L"S:\\stowaway-tree-canary-" + std::to_wstring(GetCurrentProcessId());
  file_write(in_cwd, "canary");
  if (drive_s) file_write(at_root, "canary");
  for (const wchar_t *root : {L"S:\\", L"S:", L"S:.", L"\\\\?\\S:\\", L"\\\\?\\S:\\.", L"\\\\?\\S:\\x\\..",
                              L"\\\\?\\S:\\\\x", L"relative", L".", L"\\", L""}) {
    if (!drive_s && root[0] != L'\0' && wcschr(root, L'S') != nullptr) continue;
    proc_options options;
    options.cwd = cwd;
    proc_result r = proc_run(helper, proc_quote(helper) + L" tree " + proc_quote(root), options);
    EXPECT_EQ(r.exit_code, 0u) << proc_narrow(root);
    EXPECT_EQ(r.out, "gone=0\r\n") << proc_narrow(root);
    EXPECT_TRUE(file_exists(in_cwd)) << proc_narrow(root);
    if (drive_s) {
      EXPECT_TRUE(file_exists(at_root)) << proc_narrow(root);
    }
  }
  DeleteFileW(at_root.c_str());
  proc_tree_remove(cwd);
}

}  // namespace
