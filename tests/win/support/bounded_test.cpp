// Bounded wide strings at their limits: a text that fits exactly is copied whole, one unit more
// ends the process through the abort, and nothing is read or written past the buffer (the
// helper puts an inaccessible page right behind it, so a stray access ends with an access
// violation rather than the abort).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/common/proc.h"

namespace {

struct bounded_case {
  std::vector<std::wstring> args;
  bool aborts;
  std::string out;  // printed result when the operation returns
};

std::string name_of(size_t n) {
  std::string name;
  for (size_t i = 0; i < n; i++) name += (char)('A' + i % 26);
  return name;
}

TEST(bounded, operations_fit_up_to_the_capacity_and_abort_one_unit_beyond) {
  const bounded_case cases[] = {
      {{L"copy", L"4095", L"4096"}, false, "4095 same"},
      {{L"copy", L"4096", L"4096"}, true, ""},
      {{L"copy", L"0", L"1"}, false, "0 same"},
      {{L"copy", L"1", L"1"}, true, ""},
      {{L"copy", L"0", L"0"}, true, ""},
      {{L"append", L"a", L"b", L"3"}, false, "ab"},
      {{L"append", L"a", L"b", L"2"}, true, ""},
      {{L"append", L"", L"", L"1"}, false, ""},
      {{L"append", L"abc", L"", L"4"}, false, "abc"},
      {{L"append", L"", L"abc", L"4"}, false, "abc"},
      {{L"append", L"", L"abc", L"3"}, true, ""},
      // A destination without a NUL inside its capacity is not walked past its end.
      {{L"append-unterminated", L"8"}, true, ""},
      {{L"append-char", L"a", L"b", L"3"}, false, "ab"},
      {{L"append-char", L"ab", L"c", L"3"}, true, ""},
      {{L"append-char", L"", L"\\", L"2"}, false, "\\"},
      // Widening replaces the stale text; in the default C locale every byte becomes the
      // unit of the same value, also above 0x7F.
      {{L"widen", L"TOLVAR_ONEFILE_PARENT", L"40"}, false, "TOLVAR_ONEFILE_PARENT"},
      {{L"widen", L"\u00e9t\u00e9", L"40"}, false, "\xc3\xa9t\xc3\xa9"},
      {{L"widen", L"abc", L"4"}, false, "abc"},
      {{L"widen", L"abcd", L"4"}, true, ""},
      {{L"widen", L"", L"1"}, false, ""},
      {{L"name-widen", L"39"}, false, name_of(39)},
      {{L"name-widen", L"40"}, true, ""},
  };
  const std::wstring helper = proc_sibling(L"support_helper.exe");
  for (const bounded_case &c : cases) {
    std::string label;
    for (const auto &a : c.args) label += proc_narrow(a) + " ";
    proc_result r = proc_run_args(helper, c.args);
    if (c.aborts) {
      EXPECT_TRUE(proc_aborted(r.exit_code)) << label << std::hex << r.exit_code;
      EXPECT_EQ(r.out, "") << label;
    } else {
      EXPECT_EQ(r.exit_code, 0u) << label << std::hex << r.exit_code;
      EXPECT_EQ(r.out, c.out + "\r\n") << label;
    }
    EXPECT_EQ(r.err, "") << label;
  }
}

}  // namespace
