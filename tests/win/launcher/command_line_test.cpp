// The child's command line, seen from outside: a helper is started with a chosen raw command
// line (so its GetCommandLineW is exactly that text) and writes back the line it builds and the
// arguments its runtime split from its own line. Its length limit is tried in this process.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "support/exe_path.h"
#include "tests/win/common/proc.h"

namespace {

// Process creation takes 32767 units with the terminating NUL, so a line of at most 32766.
enum { COMMAND_LINE_MAX_UNITS = 32766 };

struct line_output {
  std::wstring line;               // the rebuilt command line
  std::vector<std::wstring> argv;  // the helper's own arguments as its runtime split them
};

// Runs program with the raw command line; the helper ends every item with a NUL unit.
line_output line_helper_run(const std::wstring &program, const std::wstring &raw) {
  proc_result result = proc_run(program, raw);
  EXPECT_EQ(result.exit_code, 0u) << proc_narrow(raw);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.size() % 2, 0u);
  std::wstring units(result.out.size() / 2, L'\0');
  memcpy(units.data(), result.out.data(), units.size() * 2);
  std::vector<std::wstring> items;
  for (size_t start = 0; start < units.size();) {
    size_t end = units.find(L'\0', start);
    if (end == std::wstring::npos) break;
    items.push_back(units.substr(start, end - start));
    start = end + 1;
  }
  line_output output;
  if (!items.empty()) {
    output.line = items[0];
    output.argv.assign(items.begin() + 1, items.end());
  }
  return output;
}

std::wstring helper_path() { return proc_sibling(L"launcher_command_line_helper.exe"); }

std::vector<std::wstring> shell_split(const std::wstring &line) {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> split(arguments, arguments + count);
  LocalFree(arguments);
  return split;
}

struct line_case {
  const char *name;
  std::wstring raw_arguments;  // typed after the program name
  std::wstring expected;       // the rebuilt line after the module path
};

TEST(child_command_line, requotes_each_argument_behind_the_module_path) {
  const line_case cases[] = {
      {"no arguments", L"", L""},
      {"plain path ending in a backslash", LR"( C:\some\dir\)", LR"( C:\some\dir\)"},
      {"two words", LR"( "two words")", LR"( "two words")"},
      {"blank path ending in one backslash", LR"( "C:\Program Files"\)",
       LR"( "C:\Program Files\\")"},
      {"a lone double quote", LR"( \")", LR"( "\"")"},
      {"a, backslash, quote, b", LR"( a\\\"b)", LR"( "a\\\"b")"},
      {"two backslashes before a quote", LR"( a\\\\\")", LR"( "a\\\\\"")"},
      {"backslashes before no quote, quoted", LR"( "x\\y z\\\w")", LR"( "x\\y z\\\w")"},
      {"backslashes before no quote, unquoted", LR"( x\\\y \\)", LR"( x\\\y \\)"},
      {"quotes inside a word", LR"( he"llo wor"ld)", LR"( "hello world")"},
      {"empty argument between two", LR"( a "" b)", LR"( a "" b)"},
      {"empty argument first", LR"( "" a)", LR"( "" a)"},
      {"empty argument last", LR"( a "")", LR"( a "")"},
      // The runtime reads a doubled quote inside quotes as one literal quote; the rebuilt line
      // escapes it instead, which every splitter reads the same way.
      {"doubled quotes, outside and inside quotes", LR"( a""b "c""d" e)", LR"( ab "c\"d" e)"},
      {"runs of blanks and tabs between", L" a  \t  b\t\tc", L" a b c"},
      {"tab inside", L" \"a\tb\"", L" \"a\tb\""},
      // The shell's splitter breaks only at blanks and tabs; line feed and vertical tab stay in
      // the argument and are quoted.
      {"line feed and vertical tab", L" a\nb c\vd", L" \"a\nb\" \"c\vd\""},
      {"beyond ASCII", L" Gr\u00fc\u00dfe \U0001F600", L" Gr\u00fc\u00dfe \U0001F600"},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.name);
    line_output output = line_helper_run(helper_path(), L"prog" + c.raw_arguments);
    EXPECT_EQ(proc_narrow(output.line), proc_narrow(helper_path() + c.expected));
  }
}

TEST(child_command_line, first_argument_is_the_module_path_whatever_was_typed) {
  const std::wstring typed[] = {
      L"prog",
      LR"("C:\no such dir\other.exe")",
      L"launcher_command_line_helper",
      LR"("")",
  };
  for (const std::wstring &first : typed) {
    SCOPED_TRACE(proc_narrow(first));
    line_output output = line_helper_run(helper_path(), first + L" a");
    EXPECT_EQ(proc_narrow(output.line), proc_narrow(helper_path() + L" a"));
  }
}

TEST(child_command_line, module_path_with_a_blank_is_quoted_as_a_whole) {
  std::wstring dir = proc_scratch_dir(L"line") + L"\\dir with blank";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  std::wstring copy = dir + L"\\launcher_command_line_helper.exe";
  ASSERT_TRUE(CopyFileW(helper_path().c_str(), copy.c_str(), FALSE));
  line_output output = line_helper_run(copy, LR"(prog a "b c")");
  EXPECT_EQ(proc_narrow(output.line), proc_narrow(L"\"" + copy + LR"(" a "b c")"));
  proc_tree_remove(dir.substr(0, dir.find_last_of(L'\\')));
}

// Splitting the rebuilt line gives the same arguments back, empty ones included: with the
// shell's splitter, and with the runtime's own, which is what the child's entry point receives.
TEST(child_command_line, splits_back_to_the_same_arguments) {
  const std::vector<std::wstring> cases[] = {
      {L"\\", L"\\\\", L"\"", L"\"\"", L"\\\""},
      {L"a\\", L"a b\\", L"a b\\\\", L"\"a\"", L"\"\\"},
      {L" ", L"\t", L"x\ny", L"a ", L" a"},
      {LR"(\\server\share\)", LR"(C:\Program Files\)", LR"(a\\\\"b)", LR"(\"\\")"},
      {L"&|<>^%", L"'single quoted'", L"Gr\u00fc\u00dfe", L"\U0001F600 \u00e9"},
      {L"", L"between", L"", L"", L"end", L""},
  };
  for (const auto &arguments : cases) {
    std::wstring raw = L"prog";
    std::vector<std::wstring> expected = {helper_path()};
    for (const std::wstring &argument : arguments) {
      raw += L" " + proc_quote(argument);
      expected.push_back(argument);
    }
    SCOPED_TRACE(proc_narrow(raw));
    line_output first = line_helper_run(helper_path(), raw);
    EXPECT_EQ(shell_split(first.line), expected);
    line_output second = line_helper_run(helper_path(), first.line);
    EXPECT_EQ(second.argv, expected);
    // With the module path in front, building again changes nothing.
    EXPECT_EQ(proc_narrow(second.line), proc_narrow(first.line));
  }
}

// The rebuilt line may hold 32766 units, the most process creation takes; one more fails as a
// launch failure (error 206, the name is too long) before any process is made. Quoting can make
// the rebuilt line longer than the line that was typed: an argument whose opening quote is
// never closed keeps its final backslashes single, and the rebuilt one doubles them before its
// closing quote. Built in this process from arguments as the runtime splits them: the module
// path that stands first is this test program's.
TEST(child_command_line, longer_than_process_creation_takes_fails) {
  const std::wstring program = exe_path_plain();
  struct length_case {
    const char *name;
    size_t rebuilt_units;
    bool quoted_growth;
  };
  const length_case cases[] = {
      {"plain, one below the limit", COMMAND_LINE_MAX_UNITS - 1, false},
      {"plain, at the limit", COMMAND_LINE_MAX_UNITS, false},
      {"plain, one above the limit", COMMAND_LINE_MAX_UNITS + 1, false},
      {"doubled backslashes, at the limit", COMMAND_LINE_MAX_UNITS, true},
      {"doubled backslashes, one above the limit", COMMAND_LINE_MAX_UNITS + 1, true},
  };
  for (const length_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring argument, expected;
    size_t room = c.rebuilt_units - program.size() - 1;  // behind the module path and a blank
    if (!c.quoted_growth) {
      argument = std::wstring(room, L'a');
      expected = program + L" " + argument;
    } else {
      // "a b" + n backslashes (typed with an opening quote never closed), rebuilt as
      // "\"a b" + 2n backslashes + "\"": room = 5 + 2n, padded by one letter when room is even.
      std::wstring words = room % 2 == 0 ? L"a bc" : L"a b";
      size_t n = (room - words.size() - 2) / 2;
      argument = words + std::wstring(n, L'\\');
      expected = program + L" \"" + words + std::wstring(2 * n, L'\\') + L"\"";
    }
    ASSERT_EQ(expected.size(), c.rebuilt_units);
    wchar_t *argv[] = {const_cast<wchar_t *>(L"x"), argument.data(), nullptr};
    wchar_t *line = nullptr;
    failure outcome = child_command_line_build(2, argv, &line);
    if (c.rebuilt_units <= COMMAND_LINE_MAX_UNITS) {
      ASSERT_FALSE(failed(outcome));
      EXPECT_EQ(std::wstring(line), expected);
    } else {
      EXPECT_EQ(outcome.kind, FAILURE_OS_ERROR);
      EXPECT_STREQ(outcome.message, "Error, couldn't launch child");
      EXPECT_EQ(outcome.code, ERROR_FILENAME_EXCED_RANGE);
    }
  }
}

}  // namespace
