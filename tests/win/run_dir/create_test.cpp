// The run directory's creation: the chain of its ancestors, made where missing and accepted where
// present, and the access list it is made with.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: it builds on its types.
#include <sddl.h>

#include <string>
#include <vector>

#include "payload/extract_internal.h"
#include "run_dir/run_dir_internal.h"
#include "run_dir/security_internal.h"
#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

// One dir_chain_make of scratch + "\\" + operand (or the operand itself behind its '@'), on a run
// directory value of its own whose path is the chain's end, as the run's creation calls it: true
// when the chain stands. A chain that fails names the run directory, as its creation does. The
// folders made stay held by the value until let go here.
bool chain_make(const std::wstring &scratch, const std::wstring &operand) {
  static run_dir dir;
  run_dir_init(&dir);
  std::wstring path = operand[0] == L'@' ? operand.substr(1) : scratch + L"\\" + operand;
  wcscpy(dir.path, path.c_str());
  std::vector<wchar_t> chain(path.begin(), path.end());
  chain.push_back(L'\0');
  failure outcome = dir_chain_make(&dir, chain.data());
  EXPECT_EQ(std::wstring(chain.data()), path) << "the path is restored";
  if (failed(outcome)) {
    EXPECT_EQ(outcome.kind, FAILURE_OPEN);
    EXPECT_EQ(std::wstring(outcome.subject), path);
  }
  for (int i = 0; i < dir.ancestors_made_count; i++) CloseHandle(dir.ancestors_made[i].held);
  return !failed(outcome);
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

// The run directory's ancestors: every missing level is made, top down, and none is listed in
// extraction's known-directory list; an existing one is fine. A file on the way ends the chain;
// an unused drive counts as there, but nothing can be made on it.
TEST(dir_chain_make, makes_every_missing_ancestor_top_down_and_lists_none) {
  const std::wstring drive = drive_free();
  ASSERT_FALSE(drive.empty());
  const std::wstring scratch = proc_scratch_dir(L"chain");
  ASSERT_TRUE(file_write(scratch + L"\\plain", ""));
  struct chain_case {
    std::wstring operand;
    bool stands;
  };
  const chain_case cases[] = {
      {L"x\\y\\z", true},
      {L"x", true},
      {L"plain\\q", false},
      {L"@" + drive + L"\\x", false},
  };
  for (const chain_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.operand));
    EXPECT_EQ(chain_make(scratch, c.operand), c.stands);
  }
  EXPECT_EQ(dir_known_count(), 0);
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
  EXPECT_TRUE(chain_make(fixture, L"link"));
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
