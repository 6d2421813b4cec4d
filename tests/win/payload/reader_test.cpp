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

// Every case runs twice: with the stream on the caller's thread (a child run, or a parent run
// whose decoder thread could not be had) and with the decoder thread (--ahead, the parent run).
// Both must end alike, with the same bytes read before a failure.
TEST_P(reader_outcome, exit_code_and_streams) {
  const reader_case &c = GetParam();
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "decoder thread" : "caller's thread");
    std::vector<std::wstring> args = c.args;
    if (ahead) args.insert(args.begin(), L"--ahead");
    proc_result r = driver_run(c.fixture, args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// small: 1000 bytes of text in a frame of a few hundred bytes. big: 300,007 bytes, more than
// two windows, text and then incompressible bytes. Every frame carries a content checksum and
// every payload but the marked ones its fill and trailer behind the frame, as the packer
// writes them.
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
    // Too short for the trailer, and so for the format, whatever is read.
    reader_case{"header alone, read of 0", L"header_only", {L"0"}, 2, kDecodeFailed, ""},
    reader_case{"header alone, read of 1", L"header_only", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"length shorter than header and trailer", L"plain", {L"--length", L"10", L"0"},
                2, kDecodeFailed, ""}),
    case_name);

// The trailer holds its own offset, little-endian, at a multiple of 8 from the payload's first
// byte: checked when the payload is opened, before anything is read.
INSTANTIATE_TEST_SUITE_P(trailer, reader_outcome, testing::Values(
    reader_case{"frame without fill and trailer", L"no_trailer", {L"0"}, 2, kDecodeFailed, ""},
    reader_case{"trailer eight too high", L"trailer_wrong", {L"0"}, 2, kDecodeFailed, ""},
    reader_case{"trailer one too high", L"trailer_above", {L"0"}, 2, kDecodeFailed, ""},
    reader_case{"trailer one too low", L"trailer_below", {L"0"}, 2, kDecodeFailed, ""},
    // The fill one byte short: the trailer holds its offset, but that is no multiple of 8.
    reader_case{"trailer not aligned", L"trailer_unaligned", {L"0"}, 2, kDecodeFailed, ""},
    // A trailer as it should be behind five bytes of zero fill, but no frame.
    reader_case{"fill and trailer without a frame", L"no_frame", {L"0"}, 2, kDecodeFailed, ""},
    // Like the header, the trailer is checked before anything is allocated.
    reader_case{"wrong trailer, nothing allocated first", L"trailer_wrong",
                {L"--trap-alloc", L"0"}, 2, kDecodeFailed, ""}),
    case_name);

// The first frame is a regular zstd frame with a content checksum, checked when the payload is
// opened: a frame without one would let altered content through. Anything behind the frame
// but its zero fill is refused where the frame's end becomes known, by payload_finish; no
// frame behind the first is ever decoded, so reads never go past its end.
INSTANTIATE_TEST_SUITE_P(frames, reader_outcome, testing::Values(
    reader_case{"checksum flag cleared", L"flag_cleared", {L"1000", L"finish"}, 2,
                kDecodeFailed, ""},
    // Without its checksum the frame decodes cleanly to content with one bit changed.
    reader_case{"checksum flag cleared and a content bit flipped", L"flag_cleared_flipped",
                {L"1000", L"finish"}, 2, kDecodeFailed, ""},
    reader_case{"skippable frame first", L"skippable_first", {L"0"}, 2, kDecodeFailed, ""},
    // An empty frame (with its checksum) ends the stream before the first byte.
    reader_case{"empty frame first", L"empty_frame_first", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"second frame, read inside the first", L"two_frames", {L"1000"}, 0, kSmallOk,
                ""},
    reader_case{"second frame, read past the first", L"two_frames", {L"1000", L"1"}, 2,
                kDecodeFailed, ""},
    reader_case{"second frame, finish", L"two_frames", {L"1000", L"finish"}, 2, kDecodeFailed,
                ""},
    reader_case{"skippable frame after, read past the first", L"skippable_after",
                {L"1000", L"1"}, 2, kDecodeFailed, ""},
    reader_case{"skippable frame after, finish", L"skippable_after", {L"1000", L"finish"}, 2,
                kDecodeFailed, ""}),
    case_name);

// Behind the frame, up to the trailer: the fewest zero bytes that reach a multiple of 8, from
// none to seven. payload_finish decodes the rest of the frame (the content read or not) and
// checks them.
INSTANTIATE_TEST_SUITE_P(fill, reader_outcome, testing::Values(
    reader_case{"finish after the content", L"plain", {L"1000", L"finish"}, 0, kSmallOk, ""},
    reader_case{"finish with the content unread", L"plain", {L"finish"}, 0,
                read_ok(0, "00000000"), ""},
    reader_case{"finish, big", L"big", {L"131072", L"finish"}, 0,
                read_ok(131072, FIXTURE_BIG_HEAD_CRC), ""},
    reader_case{"no fill", L"fill_0", {L"1007", L"finish"}, 0,
                read_ok(FIXTURE_FILL_0_SIZE, FIXTURE_FILL_0_CRC), ""},
    reader_case{"fill of seven", L"fill_7", {L"1012", L"finish"}, 0,
                read_ok(FIXTURE_FILL_7_SIZE, FIXTURE_FILL_7_CRC), ""},
    // Eight zero bytes behind a frame that needs none, the trailer at its own offset.
    reader_case{"fill too long", L"fill_too_long", {L"1007", L"finish"}, 2, kDecodeFailed, ""},
    reader_case{"first fill byte not zero", L"fill_first_nonzero", {L"1012", L"finish"}, 2,
                kDecodeFailed, ""},
    reader_case{"last fill byte not zero", L"fill_last_nonzero", {L"1012", L"finish"}, 2,
                kDecodeFailed, ""}),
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
                {L"131072", L"131072", L"37863"}, 0, kBigOk, ""}),
    case_name);

INSTANTIATE_TEST_SUITE_P(past_the_end, reader_outcome, testing::Values(
    reader_case{"request that the frame ends inside", L"plain", {L"1001"}, 2, kDecodeFailed, ""},
    reader_case{"request behind the frame, into fill and trailer", L"plain", {L"1000", L"1"}, 2,
                kDecodeFailed, ""},
    reader_case{"big, request that the frame ends inside", L"big", {L"131072", L"168936"}, 2,
                kDecodeFailed, ""}),
    case_name);

// A frame cut behind its second block of 128 KiB, the trailer right behind it (no fill). The
// refill that reaches the cut fills the window from the first block while the decoder still
// holds the second, with no input left. The full window alone calls for another refill, within
// the same read or in the next one, as the decoder thread calls the decoder again after a full
// window: both hand out the two blocks, and fail only behind them.
INSTANTIATE_TEST_SUITE_P(cut_frame, reader_outcome, testing::Values(
    reader_case{"read over the window end collects the held block", L"truncated", {L"131073"}, 0,
                read_ok(131073, FIXTURE_CUT_HEAD_CRC), ""},
    reader_case{"next read after a full window collects it too", L"truncated",
                {L"131072", L"1"}, 0, read_ok(131073, FIXTURE_CUT_HEAD_CRC), ""},
    reader_case{"both blocks", L"truncated", {L"131072", L"131072"}, 0,
                read_ok(262144, FIXTURE_CUT_TWO_BLOCKS_CRC), ""},
    reader_case{"a byte behind both blocks", L"truncated", {L"131072", L"131072", L"1"}, 2,
                kDecodeFailed, ""},
    reader_case{"finish", L"truncated", {L"finish"}, 2, kDecodeFailed, ""}),
    case_name);

// The decoder runs with zstd's default limits: a window of at most 2^27 bytes, no dictionary,
// the content checksum verified when the frame has one.
INSTANTIATE_TEST_SUITE_P(decoder_limits, reader_outcome, testing::Values(
    reader_case{"window 2^27", L"window_27", {L"1000"}, 0, kSmallOk, ""},
    reader_case{"window 2^27 + 2^24", L"window_27_eighth", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"window 2^28", L"window_28", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"dictionary ID", L"dictionary", {L"1"}, 2, kDecodeFailed, ""},
    reader_case{"good checksum", L"plain", {L"1000", L"finish"}, 0, kSmallOk, ""},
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

// payload_finish decodes to the frame's end and not a byte further, on either thread: the fill
// behind it is checked as it lies, never handed to the decoder as the start of another frame.
TEST(reader_refill, finish_leaves_the_decoder_at_the_frame_end) {
  struct {
    const wchar_t *fixture;
    unsigned long long frame_size;
  } cases[] = {
      {L"plain", FIXTURE_SMALL_FRAME_SIZE},
      {L"fill_7", FIXTURE_FILL_7_FRAME_SIZE},
      {L"big", FIXTURE_BIG_FRAME_SIZE},
  };
  for (const auto &c : cases) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(proc_narrow(c.fixture) + (ahead ? ", decoder thread" : ", caller's thread"));
      std::vector<std::wstring> args = {L"--stats", L"finish"};
      if (ahead) args.insert(args.begin(), L"--ahead");
      proc_result r = driver_run(c.fixture, args);
      EXPECT_EQ(r.exit_code, 0u);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(stats_parse(r.out).consumed, c.frame_size);
    }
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
