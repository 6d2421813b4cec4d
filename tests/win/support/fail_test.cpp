// Failure reporting: which stream each message reaches, its exact bytes (text mode turns the
// line end into CR LF), the exit status, and the trimming of system error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fail.h"
#include "support/fail_internal.h"
#include "tests/win/common/proc.h"

namespace {

std::wstring helper() { return proc_sibling(L"support_helper.exe"); }

TEST(die, writes_message_and_line_end_to_stdout_and_exits_with_2) {
  proc_result r = proc_run_args(helper(), {L"die"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, couldn't allocate memory.\r\n");
  EXPECT_EQ(r.err, "");
}

// One stderr line: the message, the code as a signed 32-bit number (an HRESULT has the top bit
// set) and the system's US-English text with its line end cut; a code the system has no text
// for (a customer-defined one, bit 29) gives an empty text.
TEST(die_os_error, prints_the_code_signed_and_the_trimmed_system_text_on_stderr) {
  struct os_error_case {
    const wchar_t *code;
    const char *printed;
    DWORD system_code;
    bool has_text;
  };
  const os_error_case cases[] = {
      {L"2", "2", 2, true},
      {L"0x80070005", "-2147024891", 0x80070005, true},
      {L"536914893", "536914893", 0x2000ABCD, false},
  };
  for (const os_error_case &c : cases) {
    SCOPED_TRACE(c.printed);
    const std::string text = proc_system_text(c.system_code);
    ASSERT_EQ(text.empty(), !c.has_text) << text;
    proc_result r = proc_run_args(helper(), {L"os-error", c.code});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error, couldn't launch child ([Error ") + c.printed + "] " + text + ")\r\n");
  }
}

TEST(die_open_failed, names_the_path_on_stderr_and_exits_with_2) {
  proc_result r = proc_run_args(helper(), {L"open-failed", L"C:\\run dir\\lib\\main.dll"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error, failed to open 'C:\\run dir\\lib\\main.dll' for writing.\r\n");
}

// Paths are narrowed in the default C locale, which maps U+0000..U+00FF to the byte of the
// same value and has no form for anything above. Such a character (a Cyrillic user name in
// the temporary path, say) becomes '?', and the rest of the line, its end included, still
// comes out: a plain "%ls" would have stopped the line at that character.
TEST(die_open_failed, path_outside_latin_1_keeps_the_whole_line) {
  struct narrowing_case {
    std::wstring path;
    std::string printed;
  };
  const narrowing_case cases[] = {
      {L"C:\\caf\u00e9\\x.dll", "C:\\caf\xe9\\x.dll"},
      {L"C:\\\u0434\u0430\u043d\u043d\u044b\u0435\\x.dll", "C:\\??????\\x.dll"},
      {L"C:\\\U0001F600\\x.dll", "C:\\?\?\\x.dll"},  // a surrogate pair: two units, two marks
  };
  for (const auto &c : cases) {
    proc_result r = proc_run_args(helper(), {L"open-failed", c.path});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.err, "Error, failed to open '" + c.printed + "' for writing.\r\n");
  }
  proc_result r = proc_run_args(helper(), {L"expand-failed", L"{TEMP}\\\u0434_{PID}"});
  EXPECT_TRUE(proc_aborted(r.exit_code)) << std::hex << r.exit_code;
  EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}\\?_{PID}'.\r\n");
}

// Names and paths are printed on one line whatever they hold: a control character (U+0000 to
// U+001F, U+007F, the C1 range U+0080 to U+009F) as \xNN, lowercase. U+00A0 to U+00FF are
// their own bytes in the C locale; that is how a byte of 0xA0 or more in an import name, which
// the launcher widens to the character of its value, reaches the line unchanged.
TEST(note_module_missing, names_stay_on_one_line_with_control_characters_escaped) {
  struct escape_case {
    std::wstring missing;
    std::wstring needed_by;
    std::string printed;  // the line as printed
  };
  const escape_case cases[] = {
      {L"lib\nname.dll", L"main.dll", "Error, 'lib\\x0aname.dll' needed by 'main.dll' was not found.\r\n"},
      {L"tab\t.dll", L"main\r.dll", "Error, 'tab\\x09.dll' needed by 'main\\x0d.dll' was not found.\r\n"},
      {L"\x01\x1f \x1b[2J.dll", L"m.dll", "Error, '\\x01\\x1f \\x1b[2J.dll' needed by 'm.dll' was not found.\r\n"},
      {L"del\x7f~.dll", L"m.dll", "Error, 'del\\x7f~.dll' needed by 'm.dll' was not found.\r\n"},
      {L"c1\x80\x85\x9b\x9f.dll", L"m.dll",
       "Error, 'c1\\x80\\x85\\x9b\\x9f.dll' needed by 'm.dll' was not found.\r\n"},
      {L"latin\xa0\xe9\xff.dll", L"m.dll", "Error, 'latin\xa0\xe9\xff.dll' needed by 'm.dll' was not found.\r\n"},
      {L"\u0434\n.dll", L"m.dll", "Error, '?\\x0a.dll' needed by 'm.dll' was not found.\r\n"},
  };
  for (const escape_case &c : cases) {
    SCOPED_TRACE(c.printed);
    proc_result r = proc_run_args(helper(), {L"module-missing", c.missing, c.needed_by});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.printed);
  }
  proc_result r = proc_run_args(helper(), {L"open-failed", L"C:\\run\ndir\\x.dll"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err, "Error, failed to open 'C:\\run\\x0adir\\x.dll' for writing.\r\n");
}

// The standard abort of the Universal CRT: on current Windows it ends through fail-fast
// (__fastfail with FAST_FAIL_FATAL_APP_EXIT) and the exit status is 0xC0000409. Wine's CRT has
// no fail-fast path and ends the process with exit code 3. proc_aborted accepts exactly these
// two, and never 2, the code of a reported failure.
TEST(die_expand_failed, prints_the_template_with_braces_then_ends_abnormally) {
  const std::wstring spec = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
  proc_result r = proc_run_args(helper(), {L"expand-failed", spec});
  EXPECT_TRUE(proc_aborted(r.exit_code)) << std::hex << r.exit_code;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n");
}

TEST(die_abnormal, ends_through_the_abort_without_text) {
  proc_result r = proc_run_args(helper(), {L"abnormal"});
  EXPECT_TRUE(proc_aborted(r.exit_code)) << std::hex << r.exit_code;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// A reported failure leaves through the standard exit: exit handlers run and buffered output
// is flushed. The abnormal end runs no handler and flushes nothing.
struct ending_case {
  const wchar_t *kind;
  std::string out;
  std::string err;
};

TEST(failure_end, exit_flushes_and_runs_handlers_abort_does_neither) {
  const ending_case reported[] = {
      {L"die", "pending Error, couldn't allocate memory.\r\nexit handler ran\r\n", ""},
      {L"os-error", "pending exit handler ran\r\n", "Error, load DLL. ([Error 536914893] )\r\n"},
      {L"open-failed", "pending exit handler ran\r\n",
       "Error, failed to open 'x.dll' for writing.\r\n"},
  };
  for (const ending_case &c : reported) {
    proc_result r = proc_run_args(helper(), {L"pending", c.kind});
    EXPECT_EQ(r.exit_code, 2u) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }

  proc_result aborted = proc_run_args(helper(), {L"pending", L"abnormal"});
  EXPECT_TRUE(proc_aborted(aborted.exit_code)) << std::hex << aborted.exit_code;
  // On Windows the fail-fast ends the process on the spot and the buffered text is lost.
  // Wine's abort ends through _exit, and its runtime flushes open streams while it detaches
  // from the dying process, so the text may appear there; the exit handler runs in neither.
  if (proc_under_wine() && aborted.out == "pending ") aborted.out.clear();
  EXPECT_EQ(aborted.out, "");
  EXPECT_EQ(aborted.err, "");
}

struct strip_case {
  const char *text;
  size_t length;  // what the system reported
  const char *expected;
  size_t expected_length;
};

TEST(system_text_strip, cuts_every_trailing_cr_and_lf_and_nothing_else) {
  const strip_case cases[] = {
      {"File not found.\r\n", 17, "File not found.", 15},
      {"Text.\r\n\r\n", 9, "Text.", 5},
      {"Text.\n\r\n\r\r", 10, "Text.", 5},
      {"Text.\n", 6, "Text.", 5},
      {"Text.", 5, "Text.", 5},
      {"Line one.\r\nLine two.\r\n", 22, "Line one.\r\nLine two.", 20},
      {"Text. \r\n", 8, "Text. ", 6},
      {"\r\n\n", 3, "", 0},
      {"", 0, "", 0},
      // A length of 0 strips nothing, whatever the buffer holds.
      {"\r\n", 0, "\r\n", 0},
  };
  for (const strip_case &c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
    size_t got = system_text_strip(buffer, c.length);
    EXPECT_EQ(got, c.expected_length) << c.text;
    EXPECT_STREQ(buffer, c.expected) << c.text;
    // Nothing beyond the original text is touched.
    EXPECT_EQ(buffer[std::strlen(c.text) + 1], '#');
  }
}

}  // namespace
