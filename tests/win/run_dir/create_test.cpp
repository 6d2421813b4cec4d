// The run directory's creation in-process and in processes of its own (run_dir_helper): the
// chain of its ancestors, made where missing and accepted where present, and the access list it
// is made with.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: it builds on its types.
#include <sddl.h>

#include <string>
#include <vector>

#include "run_dir/security_internal.h"
#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

const std::wstring helper = proc_sibling(L"run_dir_helper.exe");

// The helper's chain operations (see run_dir_helper.cpp) below scratch, each output line
// without its CR.
std::string chain_run(const std::wstring &scratch, const std::vector<std::wstring> &ops) {
  std::vector<std::wstring> args = {L"chain", scratch};
  args.insert(args.end(), ops.begin(), ops.end());
  proc_result r = proc_run_args(helper, args);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  std::string out;
  for (char ch : r.out) {
    if (ch != '\r') out += ch;
  }
  return out;
}

// ---- dir_chain_make ----

// A drive letter that names no drive, so that any directory call on it would fail.
std::wstring drive_free() {
  DWORD drives = GetLogicalDrives();
  for (int letter = 'Y'; letter >= 'D'; letter--) {
    if (!(drives & (1u << (letter - 'A')))) return std::wstring(1, (wchar_t)letter) + L":";
  }
  return L"";
}

std::wstring free_substitute(std::wstring text, const std::wstring &drive) {
  for (size_t at; (at = text.find(L"$FREE")) != std::wstring::npos;) text.replace(at, 5, drive);
  return text;
}

// The run directory's ancestors: every missing level is made, top down, and none is listed in
// extraction's known-directory list; an existing one is fine. A file on the way ends the chain;
// an unused drive counts as there, but nothing can be made on it.
TEST(dir_chain_make, makes_every_missing_ancestor_top_down_and_lists_none) {
  const std::wstring drive = drive_free();
  ASSERT_FALSE(drive.empty());
  const std::wstring scratch = proc_scratch_dir(L"chain");
  ASSERT_TRUE(file_write(scratch + L"\\plain", ""));
  const std::vector<std::wstring> ops = {L"c:x\\y\\z", L"c:x", L"c:plain\\q",
                                         free_substitute(L"c:@$FREE\\x", drive), L"count"};
  const std::wstring out = L"c x\\y\\z 1\nc x 1\nc plain\\q 0\nc $FREE\\x 0\ncount 0\n";
  EXPECT_EQ(chain_run(scratch, ops), proc_narrow(free_substitute(out, drive)));
  const DWORD attributes = GetFileAttributesW((scratch + L"\\x\\y\\z").c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(file_exists(scratch + L"\\plain\\q"));
  proc_tree_remove(scratch);
}

// A link on the chain of a run directory's ancestors is accepted, as any existing directory is
// (inside the run directory extraction takes none: tests/win/payload/extract_test.cpp). The
// fixture's link was made from the Linux side, which Wine reports as a reparse point (on
// Windows a junction made with mklink /J is the same case).
TEST(dir_chain_make, a_link_among_the_ancestors_is_accepted) {
  // The fixture lies beside the directory of the test programs.
  wchar_t full[4096];
  ASSERT_NE(GetFullPathNameW(proc_sibling(L"..\\run_dir\\link_fixture").c_str(), 4096, full, nullptr),
            0u);
  const std::wstring fixture = full;
  ASSERT_EQ(GetFileAttributesW((fixture + L"\\link").c_str()),
            (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  EXPECT_EQ(chain_run(fixture, {L"c:link"}), "c link 1\n");
}

// ---- run_dir_sddl_make ----

// Elevated: SYSTEM and Administrators only, so that a process of the same user that is not
// elevated cannot replace a file between the parent's write and the child's load. Not elevated:
// the user too. Protected either way, and inherited by every file and directory below.
TEST(run_dir_security, entries_for_either_kind_of_token) {
  const wchar_t user[] = L"S-1-5-21-1-2-3-1001";
  struct token_case {
    bool elevated;
    const wchar_t *sddl;
  };
  const token_case cases[] = {
      {true, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
      {false, L"D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
  };
  for (const token_case &c : cases) {
    wchar_t sddl[512];
    run_dir_sddl_make(sddl, 512, c.elevated, user);
    EXPECT_STREQ(sddl, c.sddl) << c.elevated;
    // The system reads the text as a protected DACL of inheritable full-access entries.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl != nullptr);
    EXPECT_EQ(acl->AceCount, c.elevated ? 2 : 3);
    for (DWORD i = 0; i < acl->AceCount; i++) {
      ACCESS_ALLOWED_ACE *ace = nullptr;
      ASSERT_TRUE(GetAce(acl, i, (void **)&ace));
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
      EXPECT_EQ(ace->Mask, (DWORD)FILE_ALL_ACCESS);
    }
    LocalFree(descriptor);
  }
}

}  // namespace
