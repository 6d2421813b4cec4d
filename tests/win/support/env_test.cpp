// Environment access by ASCII name: empty counts as absent, values up to 32767 units come back
// whole, and changes reach a child process started afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/env_internal.h"
#include "tests/win/common/proc.h"

namespace {

const char kName[] = "STOWAWAY_ENV_TEST";
const wchar_t kWideName[] = L"STOWAWAY_ENV_TEST";

// What env_get returns, as a string, or "(none)".
std::wstring value_of(const char *name) {
  wchar_t *value = env_get(name);
  if (value == nullptr) return L"(none)";
  std::wstring copy = value;
  free(value);
  return copy;
}

bool raw_present(const wchar_t *name) {
  wchar_t buffer[8];
  SetLastError(0);
  return GetEnvironmentVariableW(name, buffer, 8) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

class env : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvironmentVariableW(kWideName, nullptr); }
  void TearDown() override { SetEnvironmentVariableW(kWideName, nullptr); }
};

TEST_F(env, absent_and_empty_both_read_as_none) {
  EXPECT_EQ(value_of(kName), L"(none)");
  // The empty variable exists for the system, but not for env_get.
  env_set(kName, L"");
  EXPECT_TRUE(raw_present(kWideName));
  EXPECT_EQ(value_of(kName), L"(none)");
}

TEST_F(env, set_get_unset_round_trip) {
  env_set(kName, L"first");
  EXPECT_EQ(value_of(kName), L"first");
  env_set(kName, L"second value \u00e9\u4e2d");
  EXPECT_EQ(value_of(kName), L"second value \u00e9\u4e2d");
  env_unset(kName);
  EXPECT_FALSE(raw_present(kWideName));
  EXPECT_EQ(value_of(kName), L"(none)");
}

TEST_F(env, unset_of_an_absent_variable_changes_nothing_else) {
  SetEnvironmentVariableW(L"STOWAWAY_ENV_TEST_LONGER", L"kept");
  env_unset(kName);
  EXPECT_FALSE(raw_present(kWideName));
  EXPECT_EQ(value_of("STOWAWAY_ENV_TEST_LONGER"), L"kept");
  SetEnvironmentVariableW(L"STOWAWAY_ENV_TEST_LONGER", nullptr);
}

// The value of name as the system keeps it in the environment block, or "(absent)".
std::wstring stored_value(const wchar_t *name) {
  std::wstring prefix = std::wstring(name) + L"=";
  std::wstring found = L"(absent)";
  wchar_t *block = GetEnvironmentStringsW();
  for (wchar_t *p = block; *p != L'\0'; p += wcslen(p) + 1) {
    if (wcsncmp(p, prefix.c_str(), prefix.size()) == 0) found = p + prefix.size();
  }
  FreeEnvironmentStringsW(block);
  return found;
}

TEST_F(env, largest_value_is_read_whole) {
  // 32767 units is the most a variable holds on Windows; a pattern shows any cut or shift.
  std::wstring value(32767, L'\0');
  for (size_t i = 0; i < value.size(); i++) value[i] = (wchar_t)(L'A' + i % 23);
  env_set(kName, value.c_str());
  // Wine keeps at most 32766 units of a value and silently cuts the rest when it is set; real
  // Windows keeps all 32767. Either way env_get must return exactly what the block holds, and
  // what is held is the value or the value cut (a pattern shows any shift).
  const std::wstring stored = stored_value(kWideName);
  ASSERT_GE(stored.size(), 32766u);
  ASSERT_TRUE(stored == value.substr(0, stored.size()));
  std::wstring got = value_of(kName);
  EXPECT_EQ(got.size(), stored.size());
  EXPECT_TRUE(got == stored);
}

TEST(env_name_widen, longest_name_widens_unit_for_unit) {
  const char name[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789ab";  // 39 characters
  ASSERT_EQ(sizeof name - 1, 39u);
  wchar_t wide[ENV_NAME_CAPACITY];
  env_name_widen(wide, ENV_NAME_CAPACITY, name);
  EXPECT_STREQ(wide, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789ab");
  // The 40-character name ends the process; see the bounded-string table.
}

struct inherit_case {
  std::vector<std::wstring> args;
  std::optional<std::wstring> inherited;  // the variable as the helper itself receives it
  std::string child_out;
};

TEST(env_inheritance, a_child_started_afterwards_sees_the_change) {
  const inherit_case cases[] = {
      {{L"spawn-set", kWideName, L"new value"}, std::nullopt, "STOWAWAY_ENV_TEST=new value"},
      {{L"spawn-set", kWideName, L"new value"}, L"old value", "STOWAWAY_ENV_TEST=new value"},
      {{L"spawn-unset", kWideName}, L"old value", "STOWAWAY_ENV_TEST absent"},
  };
  for (const inherit_case &c : cases) {
    proc_options options;
    options.env[kWideName] = c.inherited;
    proc_result r = proc_run_args(proc_sibling(L"support_helper.exe"), c.args, options);
    EXPECT_EQ(r.exit_code, 0u) << c.child_out;
    EXPECT_EQ(r.out, c.child_out + "\r\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
