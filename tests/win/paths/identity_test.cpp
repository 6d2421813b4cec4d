// Run identity values inside the test process: the random text, the time texts, the stored
// lookups through the environment and the {PID} text. The abnormal ends are in process_test.cpp.
#include "paths/identity.h"
#include "paths/identity_internal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "paths/template.h"
#include "tests/win/common/proc.h"

namespace {

const char *const identity_variables[] = {"TOLVAR_ONEFILE_PARENT", "TOLVAR_ONEFILE_START",
                                          "TOLVAR_ONEFILE_TIME_US", "TOLVAR_ONEFILE_RANDOM"};

std::optional<std::wstring> variable(const char *name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(proc_wide(name).c_str(), value, 32768);
  if (length == 0 || length >= 32768) return std::nullopt;
  return std::wstring(value, length);
}

void variable_set(const char *name, const wchar_t *value) {
  SetEnvironmentVariableW(proc_wide(name).c_str(), value);
}

std::wstring expand(const std::wstring &template_text) {
  wchar_t out[4096];
  EXPECT_FALSE(failed(template_expand(out, 4096, template_text.c_str(), nullptr))) << proc_narrow(template_text);
  return out;
}

bool all_digits(const std::wstring &text) {
  return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

const std::wstring base64url_alphabet =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every test starts and ends without the four variables in this process's environment.
class identity_env : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char *name : identity_variables) variable_set(name, nullptr);
  }
};

struct random_case {
  uint32_t seed;
  uint8_t bytes[RANDOM_BYTE_COUNT];
  const wchar_t *text;
};

// Expected values computed apart from this code, with a reference xorshift32 and the RFC 4648
// URL-safe encoder of another language.
TEST(random_text, known_seeds) {
  const random_case cases[] = {
      {1, {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2}, L"IQHFT9HQGrI"},
      {0xFFFFFFFF, {0x1F, 0xFF, 0x43, 0xDA, 0x91, 0xEC, 0xB0, 0xFB}, L"H_9D2pHssPs"},
      {0x12345678, {0xA5, 0xA3, 0xC4, 0x98, 0x88, 0x4D, 0x1D, 0x29}, L"paPEmIhNHSk"},
      {0x80000000, {0x00, 0x84, 0x48, 0x94, 0x41, 0x9E, 0x20, 0xC2}, L"AIRIlEGeIMI"},
  };
  for (const random_case &c : cases) {
    SCOPED_TRACE(c.seed);
    uint8_t bytes[RANDOM_BYTE_COUNT];
    random_bytes_make(bytes, RANDOM_BYTE_COUNT, c.seed);
    for (int k = 0; k < RANDOM_BYTE_COUNT; k++) EXPECT_EQ(bytes[k], c.bytes[k]) << "byte " << k + 1;
    wchar_t text[RANDOM_TEXT_CAPACITY + 1];
    text[RANDOM_TEXT_CAPACITY] = L'#';
    random_text_make(text, RANDOM_TEXT_CAPACITY, c.seed);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(text[RANDOM_TEXT_CAPACITY], L'#');
  }
}

// The last character carries only four bits of the eighth byte, so its index in the
// alphabet is a multiple of 4.
TEST(random_text, shape_over_many_seeds) {
  const std::wstring last_allowed = L"AEIMQUYcgkosw048";
  wchar_t text[RANDOM_TEXT_CAPACITY];
  for (uint32_t step = 0; step < 200000; step++) {
    uint32_t seed = step * 21467u + 1u;  // spread over the whole 32-bit range
    random_text_make(text, RANDOM_TEXT_CAPACITY, seed == 0 ? 1 : seed);
    std::wstring s = text;
    ASSERT_EQ(s.size(), 11u) << seed;
    ASSERT_EQ(s.find_first_not_of(base64url_alphabet), std::wstring::npos) << seed;
    ASSERT_NE(last_allowed.find(s[10]), std::wstring::npos) << seed << " " << proc_narrow(s);
  }
}

struct time_case {
  int64_t count;
  const wchar_t *time;
  const wchar_t *time_us;
};

// 13441647954 seconds after 1601 is in 2026; the count is in 100 ns units.
constexpr int64_t whole_second = 134416479540000000;

TEST(time_text, formatting) {
  const time_case cases[] = {
      {whole_second + 420, L"134416479540000420", L"000042"},  // 42 us past the second
      {whole_second + 429, L"134416479540000429", L"000042"},  // tenths of a microsecond drop
      {whole_second - 1, L"134416479539999999", L"999999"},  // last microsecond before it
      {whole_second, L"134416479540000000", L"000000"},
      {0, L"0", L"000000"},
      {INT64_MAX, L"9223372036854775807", L"477580"},
  };
  for (const time_case &c : cases) {
    SCOPED_TRACE(c.count);
    wchar_t text[TIME_TEXT_CAPACITY];
    time_text_format(text, TIME_TEXT_CAPACITY, c.count);
    EXPECT_STREQ(text, c.time);
    time_us_text_format(text, TIME_TEXT_CAPACITY, c.count);
    EXPECT_STREQ(text, c.time_us);
  }
}

int64_t filetime_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

TEST_F(identity_env, time_is_the_filetime_count_now) {
  int64_t before = filetime_now();
  std::wstring time = expand(L"{TIME}");
  int64_t after = filetime_now();
  ASSERT_TRUE(all_digits(time)) << proc_narrow(time);
  int64_t value = std::stoll(time);
  EXPECT_EQ(std::to_wstring(value), time);  // no leading zeros
  EXPECT_LE(before, value);
  EXPECT_LE(value, after);
}

TEST_F(identity_env, made_once_stored_and_reused) {
  std::wstring first = expand(L"{TIME}|{TIME_US}|{RANDOM}");
  std::wstring second = expand(L"{TIME}|{TIME_US}|{RANDOM}");
  EXPECT_EQ(first, second);

  std::optional<std::wstring> time = variable("TOLVAR_ONEFILE_START");
  std::optional<std::wstring> time_us = variable("TOLVAR_ONEFILE_TIME_US");
  std::optional<std::wstring> random = variable("TOLVAR_ONEFILE_RANDOM");
  ASSERT_TRUE(time && time_us && random);
  EXPECT_EQ(first, *time + L"|" + *time_us + L"|" + *random);
  EXPECT_TRUE(all_digits(*time_us) && time_us->size() == 6) << proc_narrow(*time_us);
  EXPECT_EQ(random->size(), 11u);
  EXPECT_EQ(random->find_first_not_of(base64url_alphabet), std::wstring::npos);
}

struct stored_case {
  const char *variable;
  const wchar_t *value;
  const wchar_t *template_text;
};

// Present values are taken as they are, whatever their length or form.
TEST_F(identity_env, present_values_used_verbatim) {
  const stored_case cases[] = {
      {"TOLVAR_ONEFILE_RANDOM", L"a-Z", L"{RANDOM}"},
      {"TOLVAR_ONEFILE_TIME_US", L"7", L"{TIME_US}"},
      {"TOLVAR_ONEFILE_START", L"not a number", L"{TIME}"},
  };
  for (const stored_case &c : cases) {
    SCOPED_TRACE(c.variable);
    variable_set(c.variable, c.value);
    EXPECT_EQ(proc_narrow(expand(std::wstring(L"<") + c.template_text + L">")),
              "<" + proc_narrow(c.value) + ">");
    EXPECT_EQ(variable(c.variable), std::wstring(c.value));
  }
}

// An empty value counts as absent: a new one is made and replaces it.
TEST_F(identity_env, empty_stored_value_is_made_again) {
  variable_set("TOLVAR_ONEFILE_RANDOM", L"");
  std::wstring random = expand(L"{RANDOM}");
  EXPECT_EQ(random.size(), 11u);
  EXPECT_EQ(variable("TOLVAR_ONEFILE_RANDOM"), random);
}

struct pid_case {
  const wchar_t *parent;  // nullptr: absent
  bool own_id;            // the text is this process's id
  const wchar_t *text;
};

TEST_F(identity_env, pid_text) {
  const pid_case cases[] = {
      {nullptr, true, nullptr},
      {L"", true, nullptr},  // empty counts as absent
      {L"0042", false, L"0042"},  // kept as text, not converted
      {L"4294967295", false, L"4294967295"},
  };
  const std::wstring own = std::to_wstring(GetCurrentProcessId());
  for (const pid_case &c : cases) {
    SCOPED_TRACE(c.parent ? proc_narrow(c.parent) : "absent");
    variable_set("TOLVAR_ONEFILE_PARENT", c.parent);
    EXPECT_EQ(expand(L"{PID}"), c.own_id ? own : std::wstring(c.text));
    // The own id is never stored.
    EXPECT_EQ(variable("TOLVAR_ONEFILE_PARENT"),
              c.parent && *c.parent ? std::optional<std::wstring>(c.parent) : std::nullopt);
  }
}

}  // namespace
