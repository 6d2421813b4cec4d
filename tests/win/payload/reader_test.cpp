// The payload stream reader, run from outside: the payload driver maps a crafted payload file,
// reads it in the steps given and prints a CRC-32 of what it got (see reader_driver.cpp).
// Failures end the driver, so each case checks exit code and both streams.
#include <gtest/gtest.h>

#include <cctype>

#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/win/common/proc.h"

namespace {

const char kHeaderMissing[] = "Error, couldn't find attached data header.\r\n";
const char kDecodeFailed[] = "Error, couldn't decode attached data.\r\n";

// Runs the driver's read mode on fixture (a payload file that reader_fixtures.sh wrote, beside
// the directory of the test programs).
proc_result driver_run(const std::wstring &fixture, const std::vector<std::wstring> &args) {
  std::vector<std::wstring> all = {
      L"read", proc_sibling(L"..\\payload\\reader_fixtures\\" + fixture + L".payload")};
  all.insert(all.end(), args.begin(), args.end());
  return proc_run_args(proc_sibling(L"payload_driver.exe"), all);
}

// The driver's closing line for a good run (text mode turns its line end into CR LF).
std::string read_ok(unsigned long long bytes, const std::string &crc) {
  return "bytes " + std::to_string(bytes) + " crc32 " + crc + "\r\n";
}

const std::string kSmallOk = read_ok(FIXTURE_SMALL_SIZE, FIXTURE_SMALL_CRC);
const std::string kBigOk = read_ok(FIXTURE_BIG_SIZE, FIXTURE_BIG_CRC);

struct reader_case {
  const char *what;
  std::wstring fixture;
  std::vector<std::wstring> args;
  DWORD exit_code;
  std::string out;
  std::string err;
};

void PrintTo(const reader_case &c, std::ostream *os) { *os << c.what; }

std::string case_name(const testing::TestParamInfo<reader_case> &info) {
  std::string name = info.param.what;
  // Test names are lower_snake_case, whatever the case's description says.
  for (char &ch : name) {
    ch = std::isalnum((unsigned char)ch) ? (char)std::tolower((unsigned char)ch) : '_';
  }
  return name;
}

class reader_outcome : public testing::TestWithParam<reader_case> {};

TEST_P(reader_outcome, exit_code_and_streams) {
  const reader_case &c = GetParam();
  proc_result r = driver_run(c.fixture, c.args);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// small: 1000 bytes of text in a frame of a few hundred bytes. big: 300,007 bytes, more than
// two windows, text and then incompressible bytes. Every payload but the marked ones carries
// its fill and trailer behind the frame.
INSTANTIATE_TEST_SUITE_P(header, reader_outcome, testing::Values(
    reader_case{"header QEX", L"bad_header", {L"1"}, 2, kHeaderMissing, ""},
    // Any allocation inside payload_open ends the driver with 5 and a note on stderr; the
    // wrong header must win before the window or the decoder is allocated.
    reader_case{"header QEX, nothing allocated first", L"bad_header", {L"--trap-alloc", L"1"},
                2, kHeaderMissing, ""},
    // The same trap on a good payload proves that it sees the reader's allocations.
    reader_case{"good header with the trap armed", L"plain", {L"--trap-alloc", L"1"}, 5, "",
                "allocation inside payload_open\r\n"},
    reader_case{"empty payload", L"empty", {L"1"}, 2, kHeaderMissing, ""},
    // The bytes of a whole payload, beginning with QEW, but a length that covers only two of
    // them.
    reader_case{"length shorter than the header", L"plain", {L"--length", L"2", L"1"}, 2,
                kHeaderMissing, ""},
    reader_case{"header alone, read of 0", L"header_only", {L"0"}, 0, read_ok(0, "00000000"),
                ""},
    reader_case{"header alone, read of 1", L"header_only", {L"1"}, 2, kDecodeFailed, ""}),
    case_name);

INSTANTIATE_TEST_SUITE_P(reads, reader_outcome, testing::Values(
    reader_case{"small in one read", L"plain", {L"1000"}, 0, kSmallOk, ""},
    reader_case{"small byte by byte", L"plain", {L"1x1000"}, 0, kSmallOk, ""},
    reader_case{"reads of 0 before the first read and at the end", L"plain",
                {L"0", L"1000", L"0", L"0"}, 0, kSmallOk, ""},
    reader_case{"big in one read over several refills", L"big", {L"300007"}, 0, kBigOk, ""},
    reader_case{"big in reads straddling the window ends", L"big",
                {L"131071", L"2", L"131073", L"8", L"32768", L"5085"}, 0, kBigOk, ""},
    reader_case{"big in 3-byte reads", L"big", {L"3x100002", L"1"}, 0, kBigOk, ""},
    reader_case{"big in reads ending at the window ends", L"big",
                {L"131072", L"131072", L"37863"}, 0, kBigOk, ""},
    reader_case{"frame without fill and trailer", L"no_trailer", {L"1000"}, 0, kSmallOk, ""}),
    case_name);

INSTANTIATE_TEST_SUITE_P(past_the_end, reader_outcome, testing::Values(
    reader_case{"request that the frame ends inside", L"plain", {L"1001"}, 2, kDecodeFailed, ""},
    reader_case{"request behind the frame, into fill and trailer", L"plain", {L"1000", L"1"}, 2,
                kDecodeFailed, ""},
    reader_case{"big, request that the frame ends inside", L"big", {L"131072", L"168936"}, 2,
                kDecodeFailed, ""},
    // Nothing behind the frame: the input is used up and the decoder holds nothing more.
    reader_case{"request behind a frame without trailer", L"no_trailer", {L"1000", L"1"}, 2,
                kDecodeFailed, ""}),
    case_name);

// A frame cut behind its second raw block of 128 KiB, with nothing behind it. The refill that
// reaches the cut fills the window from the first block while the decoder still holds the
// second, with no input left. Within the same read the full window alone calls for another
// refill; a later read starts afresh, finds no input and ends the stream. A complete frame
// never gets here (the decoder keeps its last input byte back until all output is out) and a
// payload always has its trailer behind the frame: only a cut frame, broken anyway, can tell
// the two reads apart.
INSTANTIATE_TEST_SUITE_P(cut_frame, reader_outcome, testing::Values(
    reader_case{"read over the window end collects the held block", L"truncated", {L"131073"}, 0,
                read_ok(131073, FIXTURE_RAW_HEAD_CRC), ""},
    reader_case{"next read after a full window does not", L"truncated", {L"131072", L"1"}, 2,
                kDecodeFailed, ""}),
    case_name);

// The decoder runs with zstd's default limits: a window of at most 2^27 bytes, no dictionary,
// the content checksum verified when the frame has one.
INSTANTIATE_TEST_SUITE_P(decoder_limits, reader_outcome, testing::Values(
    reader_case{"window 2^27", L"window_27", {L"1000"}, 0, kSmallOk, ""},
    reader_case{"window 2^27 + 2^24", L"window_27_eighth", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"window 2^28", L"window_28", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"dictionary ID", L"dictionary", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"good checksum", L"checksum_ok", {L"1000"}, 0, kSmallOk, ""},
    reader_case{"checksum mismatch", L"checksum_bad", {L"1000"}, 2, kDecodeFailed, ""}),
    case_name);

// The driver's --stats line.
struct decoder_stats {
  unsigned long calls = 0, empty = 0;
  unsigned long long consumed = 0;
};

decoder_stats stats_parse(const std::string &out) {
  std::smatch m;
  static const std::regex line(R"(decoder calls (\d+), empty (\d+), consumed (\d+)\r\n)");
  decoder_stats s;
  if (!std::regex_search(out, m, line)) {
    ADD_FAILURE() << "no stats line in: " << out;
    return s;
  }
  s.calls = std::stoul(m[1].str());
  s.empty = std::stoul(m[2].str());
  s.consumed = std::stoull(m[3].str());
  return s;
}

// A decoder call can produce nothing while input remains: here a frame that yields no
// content (a skippable one, or an empty one) stands before the frame with the data. The
// reader must refill again instead of taking the empty window for the end.
TEST(reader_refill, empty_refill_with_input_left_is_followed_by_another) {
  for (const wchar_t *fixture : {L"skippable_first", L"empty_frame_first"}) {
    SCOPED_TRACE(proc_narrow(fixture));
    proc_result r = driver_run(fixture, {L"--stats", L"1000"});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, kSmallOk.size()), kSmallOk);
    EXPECT_GE(stats_parse(r.out).empty, 1u);
  }
}

// Reading exactly what the frame holds must not make the decoder step into the fill and the
// trailer: those would read as a broken further frame.
TEST(reader_refill, reading_to_the_end_of_the_frame_stays_inside_it) {
  struct {
    const wchar_t *fixture, *count;
    std::string ok;
    unsigned long long frame_size;
  } cases[] = {
      {L"plain", L"1000", kSmallOk, FIXTURE_SMALL_FRAME_SIZE},
      {L"big", L"300007", kBigOk, FIXTURE_BIG_FRAME_SIZE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(proc_narrow(c.fixture));
    proc_result r = driver_run(c.fixture, {L"--stats", c.count});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out.substr(0, c.ok.size()), c.ok);
    decoder_stats s = stats_parse(r.out);
    EXPECT_GT(s.consumed, 0u);
    EXPECT_LE(s.consumed, c.frame_size);
  }
}

// When the window is empty the next read starts with a refill, and only then: reads of 0
// never call the decoder, small reads are served from the window, and a read that ends at
// the window's end leaves it empty. With the whole input in memory the decoder fills the
// 128 KiB window in one call as long as the frame has that much left.
TEST(reader_refill, decoder_is_called_only_when_the_window_is_empty) {
  proc_result r = driver_run(L"big", {L"--trace", L"0", L"131072", L"0", L"2", L"8", L"131062",
                                      L"1", L"37862"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "read 0: decoder calls 0\r\n"
            "read 131072: decoder calls 1\r\n"
            "read 0: decoder calls 1\r\n"
            "read 2: decoder calls 2\r\n"
            "read 8: decoder calls 2\r\n"
            "read 131062: decoder calls 2\r\n"
            "read 1: decoder calls 3\r\n"
            "read 37862: decoder calls 3\r\n" +
                kBigOk);
}

}  // namespace
