// Version texts become the numeric FILEVERSION/PRODUCTVERSION: up to four numbers 0..65535.
#include <array>

#include "pack/build_texts.h"
#include "pack/error.h"
#include "tests/host/support.h"

namespace {

using parts = std::array<std::uint16_t, 4>;

// The cases show how a text is read: parts left out become 0, so "3.198.0" matches "3.198".
// Leading zeros are read as decimal, so "007.010" gives 7 and 10. 65535 is the largest value a
// part may take.
TEST(version_parse, accepts_one_to_four_numbers) {
  struct {
    const char *text;
    parts want;
  } cases[] = {
      {"3", {3, 0, 0, 0}},           {"3.198", {3, 198, 0, 0}},       {"3.198.0", {3, 198, 0, 0}},
      {"1.2.3.4", {1, 2, 3, 4}},     {"65535.0.0.65535", {65535, 0, 0, 65535}},
      {"007.010", {7, 10, 0, 0}},
  };
  for (const auto &c : cases) EXPECT_EQ(pack::version_parse(c.text, "--file-version"), c.want) << c.text;
}

// Every refused text must throw pack_error, with a message that quotes the text and names the
// option passed in; a text that returns normally is a failure. The list covers empty parts, a
// fifth part, 65536, a part far past 32 bits, signs, surrounding spaces, letters and commas.
TEST(version_parse, refuses_anything_else) {
  for (const char *text : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.99999999999", "-1", "+1", " 1",
                           "1 ", "1.2a", "v1", "1,2"}) {
    try {
      pack::version_parse(text, "--product-version");
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const pack::pack_error &error) {
      EXPECT_EQ(std::string(error.what()), "--product-version \"" + std::string(text) +
                                               "\" is not a version: expected up to four dot-separated numbers 0..65535");
    }
  }
}

}  // namespace
