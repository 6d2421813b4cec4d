// Path-template expansion inside the test process: the grammar, output capacities, the
// folder, build-text and program variables. Cases that end the process are in process_test.cpp.
#include "paths/template.h"
#include "paths/template_internal.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

std::wstring backslashes_trimmed(std::wstring text) {
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

std::wstring temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  EXPECT_TRUE(length > 0 && length <= MAX_PATH);
  return backslashes_trimmed(buffer);
}

std::wstring folder_path(int csidl) {
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
  return backslashes_trimmed(buffer);
}

// Replaces the markers <TEMP>, <HOME> and <CACHE> by this machine's paths.
std::wstring with_paths(std::wstring text) {
  const std::pair<std::wstring, std::wstring> markers[] = {
      {L"<TEMP>", temp_dir()},
      {L"<HOME>", folder_path(CSIDL_PROFILE)},
      {L"<CACHE>", folder_path(CSIDL_LOCAL_APPDATA)},
  };
  for (const auto &[marker, path] : markers) {
    for (size_t at; (at = text.find(marker)) != std::wstring::npos;) text.replace(at, marker.size(), path);
  }
  return text;
}

struct expansion {
  bool expanded;
  std::wstring text;
};

// Expands into a buffer of exactly capacity units followed by guard units that must stay
// untouched; earlier content of the buffer must not show through. A failed expansion must be
// the one that names the whole template.
expansion expand(const std::wstring &template_text, size_t capacity, const wchar_t *program = nullptr) {
  const size_t guard = 8;
  std::vector<wchar_t> buffer(capacity + guard, L'#');
  failure outcome = template_expand(buffer.data(), capacity, template_text.c_str(), program);
  bool expanded = !failed(outcome);
  if (!expanded) {
    EXPECT_EQ(outcome.kind, FAILURE_EXPAND);
    EXPECT_EQ(outcome.subject, template_text.c_str());
  }
  for (size_t i = capacity; i < capacity + guard; i++) {
    EXPECT_EQ(buffer[i], L'#') << "written past the capacity at unit " << i;
  }
  size_t length = wcsnlen(buffer.data(), capacity);
  EXPECT_LT(length, capacity) << "no NUL inside the capacity";
  return {expanded, std::wstring(buffer.data(), length)};
}

struct grammar_case {
  std::wstring template_text;
  size_t capacity;
  bool expanded;
  std::wstring text;  // with <TEMP>, <HOME>, <CACHE> markers
};

TEST(template_expand, grammar_and_capacity) {
  const std::wstring overlong(1100, L'A');
  const grammar_case cases[] = {
      {L"plain\\text_1.txt", 4096, true, L"plain\\text_1.txt"},
      {L"", 1, true, L""},
      // Names match without regard to ASCII case, and only whole names match.
      {L"{TEMP}", 4096, true, L"<TEMP>"},
      {L"{temp}", 4096, true, L"<TEMP>"},
      {L"{Temp}\\onefile", 4096, true, L"<TEMP>\\onefile"},
      {L"{HOME}", 4096, true, L"<HOME>"},
      {L"{home}\\x", 4096, true, L"<HOME>\\x"},
      {L"{CACHE_DIR}", 4096, true, L"<CACHE>"},
      {L"{TEM}", 4096, false, L""},
      {L"{TEMPS}", 4096, false, L""},
      // A second '{' restarts the reference; an open reference at the end is dropped.
      {L"{A{HOME}", 4096, true, L"<HOME>"},
      {L"abc{HOME", 4096, true, L"abc"},
      {L"abc{", 4096, true, L"abc"},
      // Unknown and empty names fail, keeping the text expanded before them.
      {L"abc{NOPE}def", 4096, false, L"abc"},
      {L"abc{}def", 4096, false, L"abc"},
      // A '}' outside a reference is literal text.
      {L"a}b}", 4096, true, L"a}b}"},
      // A name longer than the 1023-unit name buffer is an unknown name: closing it fails,
      // a restart or the end of the template drops it.
      {L"{" + overlong + L"}", 4096, false, L""},
      {L"{" + overlong + L"{HOME}", 4096, true, L"<HOME>"},
      {L"x{" + overlong, 4096, true, L"x"},
      // Each literal needs its own unit and the NUL's.
      {L"abc", 4, true, L"abc"},
      {L"abcd", 4, false, L"abc"},
      {L"a", 1, false, L""},
      // A value fills the capacity exactly; the literal behind it finds no room.
      {L"{COMPANY}", 15, true, L"Stellwick Labs"},
      {L"{COMPANY}x", 15, false, L"Stellwick Labs"},
      // The build texts, one per name (the fixture gives the three versions different texts).
      {L"{COMPANY}/{product}/{Version}/{FILE_VERSION}/{product_version}", 4096, true,
       L"Stellwick Labs/Pellamont/3.198.0/3.198.0.7/3.198.0-rc2"},
      // TEMP that does not fit fails the expansion, with the text before it kept: going on
      // without it would name a place nobody chose (the root of the current drive, for one).
      {L"X\\{TEMP}", 5, false, L"X\\"},
      {L"{TEMP}", 4, false, L""},
      {L"\\\\\\{TEMP}", 4, false, L"\\\\\\"},
      {L"X\\{TEMP}\\", 5, false, L"X\\"},
      // Backslashes written after the value are not touched.
      {L"{TEMP}\\\\", 4096, true, L"<TEMP>\\\\"},
  };
  for (const grammar_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.template_text.substr(0, 40)) + " capacity " + std::to_string(c.capacity));
    expansion result = expand(c.template_text, c.capacity);
    EXPECT_EQ(result.expanded, c.expanded);
    EXPECT_EQ(proc_narrow(result.text), proc_narrow(with_paths(c.text)));
  }
}

struct program_case {
  const wchar_t *argv0;
  const wchar_t *template_text;
  size_t capacity;
  const wchar_t *text;
};

TEST(template_expand, program_variables) {
  const program_case cases[] = {
      {L"C:\\Apps\\Tool.EXE", L"{PROGRAM}", 4096, L"C:\\Apps\\Tool.EXE"},
      {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_BASE}", 4096, L"C:\\Apps\\Tool"},
      {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_DIR}", 4096, L"C:\\Apps"},
      // The nested expansion appends behind the text already there, within what remains.
      {L"C:\\Apps\\Tool.EXE", L"[{program_dir}]{Program_Base}", 4096, L"[C:\\Apps]C:\\Apps\\Tool"},
      {L"C:\\Apps\\Tool.EXE", L"abc{PROGRAM_BASE}", 20, L"abcC:\\Apps\\Tool"},
      {L"tool", L"{PROGRAM_BASE}", 4096, L"tool"},
      {L"tool", L"{PROGRAM_DIR}", 4096, L"tool"},  // no backslash: the whole text remains
      {L".exe", L"{PROGRAM_BASE}", 4096, L""},
      {L".exe", L"{PROGRAM_DIR}", 4096, L".exe"},
      {L"exe", L"{PROGRAM_BASE}", 4096, L"exe"},
      {L"Tool.exe.EXE", L"{PROGRAM_BASE}", 4096, L"Tool.exe"},
      {L"C:\\Dir.exe\\tool", L"{PROGRAM_BASE}", 4096, L"C:\\Dir.exe\\tool"},
      {L"C:\\Apps\\", L"{PROGRAM_DIR}", 4096, L"C:\\Apps"},
      {L"\\Tool.exe", L"{PROGRAM_DIR}", 4096, L""},
  };
  for (const program_case &c : cases) {
    SCOPED_TRACE(proc_narrow(c.argv0) + " " + proc_narrow(c.template_text));
    expansion result = expand(c.template_text, c.capacity, c.argv0);
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(proc_narrow(result.text), proc_narrow(c.text));
  }
}

// Without a first argument a program reference has no value: an abnormal end, whatever stands
// around it, never an empty value or the expansion's ordinary failure.
TEST(template_expand, program_variables_without_a_first_argument) {
  for (const wchar_t *text : {L"{PROGRAM}", L"x\\{PROGRAM_DIR}", L"{PROGRAM_BASE}.log", L"{TEMP}\\{program}"}) {
    SCOPED_TRACE(proc_narrow(text));
    wchar_t out[4096];
    EXPECT_EQ(template_expand(out, 4096, text, nullptr).kind, FAILURE_ABNORMAL);
  }
}

// {TEMP} is read whole, not through the system's query, which refuses values of MAX_PATH units
// or more: a TMP of some 300 units (a deep profile folder, say) expands as it is. With TMP and
// TEMP longer than the room the expansion has, it fails, keeping the text before {TEMP}: a run
// directory must not land in the root of the current drive.
TEST(template_expand, temp_is_read_whole_and_fails_only_beyond_the_room) {
  struct temp_case {
    std::wstring value;
    bool expanded;
  };
  const temp_case cases[] = {
      {L"C:\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b'), true},
      {L"C:\\" + std::wstring(5000, L't'), false},
  };
  const wchar_t *names[2] = {L"TMP", L"TEMP"};
  std::wstring saved[2];
  for (int i = 0; i < 2; i++) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(names[i], value, 32768);
    saved[i] = length > 0 && length < 32768 ? value : L"";
  }
  for (const temp_case &c : cases) {
    SCOPED_TRACE(c.value.size());
    for (const wchar_t *name : names) SetEnvironmentVariableW(name, c.value.c_str());
    expansion result = expand(L"X\\{TEMP}", 4096);
    EXPECT_EQ(result.expanded, c.expanded);
    EXPECT_EQ(result.text, c.expanded ? L"X\\" + c.value : L"X\\");
  }
  for (int i = 0; i < 2; i++) SetEnvironmentVariableW(names[i], saved[i].empty() ? nullptr : saved[i].c_str());
}

TEST(known_folder_append, appends_behind_text_and_fails_unchanged) {
  wchar_t out[4096] = L"prefix|";
  ASSERT_TRUE(known_folder_append(out, 4096, CSIDL_PROFILE));
  wchar_t profile[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
  EXPECT_EQ(proc_narrow(out), "prefix|" + proc_narrow(profile));

  // A folder id that names no folder: nothing is added.
  wchar_t unchanged[64] = L"prefix|";
  EXPECT_FALSE(known_folder_append(unchanged, 64, 0x7FFF));
  EXPECT_STREQ(unchanged, L"prefix|");
}

}  // namespace
