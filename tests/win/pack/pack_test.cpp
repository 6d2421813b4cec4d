// Launchers and build texts made by the packer, run as a user would run them.
#include <gtest/gtest.h>

#include "tests/win/common/proc.h"

TEST(pack_test, build_texts_come_from_the_packer_settings) {
  proc_result r = proc_run_args(proc_sibling(L"pack_texts_helper.exe"), {});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "Acme Ünïcode & \"Söhne\"|Pellamont|3.198.0|3.198.0.7|4.5");
  EXPECT_EQ(r.err, "");
}

// A payload that is no payload, and a payload section whose flags hold a bit no packer sets:
// both are a launcher the packer did not make as it stands.
TEST(pack_test, launcher_with_a_foreign_payload_or_section_reports_the_missing_header) {
  for (const wchar_t *launcher : {L"pack_bad_header.exe", L"pack_unknown_flag.exe"}) {
    SCOPED_TRACE(proc_narrow(launcher));
    proc_result r = proc_run_args(proc_sibling(launcher), {L"an argument"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(r.err, "");
  }
}

// The demo application as `./stowaway demo` packs it: main.dll, the library it imports and
// its data file all arrive in the run directory, and the run ends cleanly. Arguments outside
// ASCII come out as typed (UTF-8, as standard output is a pipe here).
TEST(pack_test, packed_demo_runs_from_start_to_end) {
  proc_result r = proc_run_args(proc_sibling(L"pack_hello.exe"), {L"one", L"two words", L"\u00e9t\u00e9 \u65e5\u672c \U0001F600"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out.rfind("Hello from the demo application.\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("argument 2: two words\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("argument 3: \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  This text was packed into the launcher"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}
