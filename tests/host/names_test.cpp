// The name rules (common/entry_name.h) as the packer uses them, against the one table of names
// the launcher's tests run too, and in the packer's words.
#include "pack/error.h"
#include "pack/names.h"
#include "tests/common/entry_name_cases.h"
#include "tests/host/support.h"

namespace {

TEST(names, the_packer_refuses_exactly_the_unsafe_names_of_the_table) {
  for (const entry_name_case &c : entry_name_cases) {
    const std::u16string name = c.name;
    const std::string problem = pack::name_problem(name);
    EXPECT_EQ(problem.empty(), c.safe) << pack::utf16_to_utf8(name).value_or("?") << ": " << problem;
  }
}

// Each rule's refusal in the packer's words, as --list and a refused directory show them; the
// first component that breaks a rule decides.
TEST(names, each_rule_has_its_own_message) {
  const struct {
    std::u16string name;
    const char *problem;
  } cases[] = {
      {u"sub\\\\x", "has an empty component"},
      {u"sub\\..\\x", "has a '.' or '..' component"},
      {u"a\x01z", "contains a control character"},
      {u"a:b", "contains a character Windows forbids in file names (< > : \" / \\ | ? *)"},
      {u"sub.\\x", "has a component ending in a dot or space"},
      {u"x\\nul .txt", "has a component that is a Windows device name"},
      {u"con.\\a\x01", "has a component ending in a dot or space"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pack::name_problem(c.name), c.problem) << pack::utf16_to_utf8(c.name).value_or("?");
  EXPECT_EQ(pack::component_problem(u"a\\b"),
            "contains a character Windows forbids in file names (< > : \" / \\ | ? *)")
      << "a backslash inside one component";
}

// Names in messages: every control character, and every byte that is not UTF-8, as \xNN, so
// that a line stays one line; any other text as it is, backslashes included.
TEST(names, messages_show_control_characters_escaped_and_other_text_as_it_is) {
  const struct {
    const char *what;
    std::string text;
    const char *shown;
  } cases[] = {
      {"newline", "a\nb.txt", "a\\x0ab.txt"},
      {"tab and carriage return", "tab\there\r", "tab\\x09here\\x0d"},
      {"NUL inside", std::string("nul\0x", 5), "nul\\x00x"},
      {"escape starting a terminal sequence", "\x1b[31mred", "\\x1b[31mred"},
      {"last C0 control and DEL", "\x1f\x7f", "\\x1f\\x7f"},
      {"C1 controls, first and last", "\xc2\x80\xc2\x85\xc2\x9f", "\\x80\\x85\\x9f"},
      {"no-break space after the C1 range", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"UTF-8 text", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"backslashes and quotes", "C:\\x0a\\\"q\"", "C:\\x0a\\\"q\""},
      {"byte that is no UTF-8", "bad\xff.bin", "bad\\xff.bin"},
      {"continuation byte alone", "\x85", "\\x85"},
      {"sequence cut short", "a\xe2\x82", "a\\xe2\\x82"},
      {"overlong newline", "\xc0\x8a", "\\xc0\\x8a"},
      {"empty", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pack::shown(c.text), c.shown);
    EXPECT_EQ(pack::in_quotes(c.text), "\"" + std::string(c.shown) + "\"");
  }
  EXPECT_EQ(pack::in_quotes(fs::path("dir/a\nb")), "\"dir/a\\x0ab\"") << "a path";
}

}  // namespace

// The UTF-8 name codec: file names arrive as UTF-8 and go into the archive as UTF-16; --list
// turns them back. Valid texts convert both ways; every malformed form is refused, not mended.
TEST(names, utf8_and_utf16_convert_both_ways_and_refuse_malformed_text) {
  struct codec_case {
    const char *what;
    std::string utf8;
    std::optional<std::u16string> utf16;  // nullopt: the UTF-8 is refused
  };
  const codec_case cases[] = {
      {"empty", "", u""},
      {"ASCII", "lib\\x.pyd", u"lib\\x.pyd"},
      {"two-byte form", "caf\xc3\xa9", u"caf\u00e9"},
      {"largest two-byte form", "\xdf\xbf", u"\u07ff"},
      {"three-byte form", "\xe2\x82\xac", u"\u20ac"},
      {"last unit below the surrogates", "\xed\x9f\xbf", u"\ud7ff"},
      {"first unit above the surrogates", "\xee\x80\x80", u"\ue000"},
      {"four-byte form becomes a surrogate pair", "\xf0\x9f\x98\x80", std::u16string{0xD83D, 0xDE00}},
      {"largest code point", "\xf4\x8f\xbf\xbf", std::u16string{0xDBFF, 0xDFFF}},
      {"overlong two-byte slash", "\xc0\xaf", std::nullopt},
      {"overlong three-byte form", "\xe0\x80\xaf", std::nullopt},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf", std::nullopt},
      {"encoded high surrogate", "\xed\xa0\x80", std::nullopt},
      {"encoded low surrogate", "\xed\xbf\xbf", std::nullopt},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", std::nullopt},
      {"continuation byte alone", "a\x80", std::nullopt},
      {"lead byte cut off at the end", "a\xe2\x82", std::nullopt},
      {"lead byte followed by ASCII", "\xc3(", std::nullopt},
  };
  for (const codec_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::u16string> units = pack::utf8_to_utf16(c.utf8);
    EXPECT_EQ(units, c.utf16);
    if (c.utf16) {
      EXPECT_EQ(pack::utf16_to_utf8(*c.utf16), c.utf8) << "back to UTF-8";
    }
  }
  // UTF-16 that has no UTF-8 form: surrogates out of their pairs.
  const std::u16string unpaired[] = {
      {0xD83D},           // high surrogate at the end
      {0xD83D, u'a'},     // high surrogate before a plain unit
      {0xDE00, 0xD83D},   // pair in the wrong order
      {u'a', 0xDE00},     // low surrogate alone
  };
  for (const std::u16string &text : unpaired) EXPECT_EQ(pack::utf16_to_utf8(text), std::nullopt);
}
