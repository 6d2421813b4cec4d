// The packer's name rules against the one table of names the launcher's tests use too: every
// name the launcher refuses to extract, the packer refuses to write, and no other.
#include "build/names.h"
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

}  // namespace
