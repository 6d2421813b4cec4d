// The payload stream reader, in this process: each case maps a crafted payload file, opens it,
// reads it in the steps given and compares the outcome (the failure a step returned, or what
// was read: byte count and CRC-32). The program is linked with the wraps of watch.h, so the
// cases also see the reader's allocations and decoder calls.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "payload/reader.h"
#include "tests/win/common/crc32.h"
#include "tests/win/common/proc.h"
#include "tests/win/payload/payload_test.h"
#include "tests/win/payload/watch.h"

namespace {

enum { READ_BUFFER_SIZE = 1 << 20, CANARY_SIZE = 64, CANARY_BYTE = 0xA5 };

// Destination of every read, with room for a canary behind the largest request.
unsigned char read_buffer[READ_BUFFER_SIZE + CANARY_SIZE];

// A payload file that reader_fixtures.sh wrote, beside the directory of the test programs.
std::wstring fixture_path(const std::wstring &fixture) {
  return proc_sibling(L"..\\payload\\reader_fixtures\\" + fixture + L".payload");
}

// The outcome of a run that read everything it was asked for.
std::string read_ok(unsigned long long bytes, const std::string &crc) {
  return "bytes " + std::to_string(bytes) + " crc32 " + crc;
}

const std::string kSmallOk = read_ok(FIXTURE_SMALL_SIZE, FIXTURE_SMALL_CRC);
const std::string kBigOk = read_ok(FIXTURE_BIG_SIZE, FIXTURE_BIG_CRC);

// A CRC-32 as the fixture scripts write it: 8 lowercase hex digits.
std::string crc32_hex(unsigned long crc) {
  char text[9];
  snprintf(text, sizeof text, "%08lx", crc);
  return text;
}

// What one run of the reader gave: its outcome (read_ok, or the failure that ended it), the
// bytes read whole before it ended and their CRC-32, and the decoder calls made by the end of
// each step.
struct reader_run {
  std::string outcome;
  unsigned long long bytes = 0;
  unsigned long crc = 0;
  std::vector<unsigned long> decoder_calls;
};

// Parses N (one read of N bytes) or NxK (K reads of N bytes each).
void step_parse(const std::string &step, unsigned long long *size, unsigned long long *times) {
  char *end = nullptr;
  *size = strtoull(step.c_str(), &end, 10);
  *times = *end == 'x' ? strtoull(end + 1, &end, 10) : 1;
  ASSERT_TRUE(*end == '\0' && *size <= READ_BUFFER_SIZE) << "bad step " << step;
}

// One payload_read of size bytes; a canary behind the request catches a reader that writes more
// than it was asked for.
bool read_once(reader_run *run, size_t size) {
  memset(read_buffer + size, CANARY_BYTE, CANARY_SIZE);
  if (!payload_read(read_buffer, size)) return false;
  for (size_t i = 0; i < CANARY_SIZE; i++) {
    if (read_buffer[size + i] != CANARY_BYTE) {
      ADD_FAILURE() << "payload_read wrote past a request of " << size << " bytes";
      break;
    }
  }
  run->crc = crc32_update(run->crc, read_buffer, size);
  run->bytes += size;
  return true;
}

// Opens the first length bytes of fixture (all of them when length is negative), starts the
// decoder thread right after payload_open when ahead (payload_ahead_start, as the parent run
// does; else the stream stays on the caller's thread), runs the steps (N, NxK, or "finish" for
// payload_finish) until one fails, and closes the reader again, whatever the outcome.
reader_run reader_steps_run(const std::wstring &fixture, long long length, bool ahead,
                            const std::vector<std::string> &steps) {
  reader_run run;
  fixture_mapped payload(fixture_path(fixture));
  if (payload.bytes == nullptr) return run;
  watch_decoder_reset();
  failure opened = payload_open(payload.bytes, length < 0 ? payload.length : (uint64_t)length);
  if (failed(opened)) {
    run.outcome = failure_describe(opened);
    return run;
  }
  if (ahead) payload_ahead_start();
  bool good = true;
  for (const std::string &step : steps) {
    if (step == "finish") {
      good = payload_finish();
    } else {
      unsigned long long size = 0, times = 0;
      step_parse(step, &size, &times);
      for (unsigned long long n = 0; good && n < times; n++) good = read_once(&run, (size_t)size);
    }
    run.decoder_calls.push_back(watch_decoder_calls.load());
    if (!good) break;
  }
  // payload_read and payload_finish tell only that the stream cannot go on: the payload is
  // undecodable, which the launcher reports so.
  run.outcome = good ? read_ok(run.bytes, crc32_hex(run.crc)) : failure_describe(failure_decode());
  payload_close();
  return run;
}

struct reader_case {
  const char *what;
  std::wstring fixture;
  std::vector<std::string> steps;
  std::string outcome;
  long long length = -1;  // the bytes handed to payload_open, when not the whole file
};

void PrintTo(const reader_case &c, std::ostream *os) { *os << c.what; }

class reader_outcome : public testing::TestWithParam<reader_case> {};

// Every case runs twice: with the stream on the caller's thread (a child run, or a parent run
// whose decoder thread could not be had) and with the decoder thread (the parent run). Both
// must end alike, with the same bytes read before a failure. One reader serves every case in
// turn, so each also opens it after the failures and decoder threads of the cases before.
TEST_P(reader_outcome, outcome_on_both_threads) {
  const reader_case &c = GetParam();
  reader_run runs[2];
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "decoder thread" : "caller's thread");
    runs[ahead] = reader_steps_run(c.fixture, c.length, ahead, c.steps);
    EXPECT_EQ(runs[ahead].outcome, c.outcome);
  }
  EXPECT_EQ(runs[1].bytes, runs[0].bytes);
  EXPECT_EQ(runs[1].crc, runs[0].crc);
}

std::string reader_case_name(const testing::TestParamInfo<reader_case> &info) {
  return case_name(info.param.what);
}

// small: 1000 bytes of text in a frame of a few hundred bytes. big: 300,007 bytes, more than
// two windows, text and then incompressible bytes. Every frame carries a content checksum and
// every payload but the marked ones its fill and trailer behind the frame, as the packer
// writes them.
INSTANTIATE_TEST_SUITE_P(header, reader_outcome, testing::Values(
    reader_case{"header QEX", L"bad_header", {"1"}, kHeaderMissing},
    reader_case{"empty payload", L"empty", {"1"}, kHeaderMissing},
    // The bytes of a whole payload, beginning with QEW, but a length that covers only two of
    // them.
    reader_case{"length shorter than the header", L"plain", {"1"}, kHeaderMissing, 2},
    // Too short for the trailer, and so for the format, whatever is read.
    reader_case{"header alone, read of 0", L"header_only", {"0"}, kDecodeFailed},
    reader_case{"header alone, read of 1", L"header_only", {"1"}, kDecodeFailed},
    reader_case{"length shorter than header and trailer", L"plain", {"0"}, kDecodeFailed, 10}),
    reader_case_name);

// The trailer holds its own offset, little-endian, at a multiple of 8 from the payload's first
// byte: checked when the payload is opened, before anything is read.
INSTANTIATE_TEST_SUITE_P(trailer, reader_outcome, testing::Values(
    reader_case{"frame without fill and trailer", L"no_trailer", {"0"}, kDecodeFailed},
    reader_case{"trailer eight too high", L"trailer_wrong", {"0"}, kDecodeFailed},
    reader_case{"trailer one too high", L"trailer_above", {"0"}, kDecodeFailed},
    reader_case{"trailer one too low", L"trailer_below", {"0"}, kDecodeFailed},
    // The fill one byte short: the trailer holds its offset, but that is no multiple of 8.
    reader_case{"trailer not aligned", L"trailer_unaligned", {"0"}, kDecodeFailed},
    // A trailer as it should be behind five bytes of zero fill, but no frame.
    reader_case{"fill and trailer without a frame", L"no_frame", {"0"}, kDecodeFailed}),
    reader_case_name);

// The first frame is a regular zstd frame with a content checksum, checked when the payload is
// opened: a frame without one would let altered content through. Anything behind the frame
// but its zero fill is refused where the frame's end becomes known, by payload_finish; no
// frame behind the first is ever decoded, so reads never go past its end.
INSTANTIATE_TEST_SUITE_P(frames, reader_outcome, testing::Values(
    reader_case{"checksum flag cleared", L"flag_cleared", {"1000", "finish"}, kDecodeFailed},
    // Without its checksum the frame decodes cleanly to content with one bit changed.
    reader_case{"checksum flag cleared and a content bit flipped", L"flag_cleared_flipped",
                {"1000", "finish"}, kDecodeFailed},
    reader_case{"skippable frame first", L"skippable_first", {"0"}, kDecodeFailed},
    // An empty frame (with its checksum) ends the stream before the first byte.
    reader_case{"empty frame first", L"empty_frame_first", {"1"}, kDecodeFailed},
    reader_case{"second frame, read inside the first", L"two_frames", {"1000"}, kSmallOk},
    reader_case{"second frame, read past the first", L"two_frames", {"1000", "1"},
                kDecodeFailed},
    reader_case{"second frame, finish", L"two_frames", {"1000", "finish"}, kDecodeFailed},
    reader_case{"skippable frame after, read past the first", L"skippable_after",
                {"1000", "1"}, kDecodeFailed},
    reader_case{"skippable frame after, finish", L"skippable_after", {"1000", "finish"},
                kDecodeFailed}),
    reader_case_name);

// Behind the frame, up to the trailer: the fewest zero bytes that reach a multiple of 8, from
// none to seven. payload_finish decodes the rest of the frame (the content read or not) and
// checks them.
INSTANTIATE_TEST_SUITE_P(fill, reader_outcome, testing::Values(
    reader_case{"finish after the content", L"plain", {"1000", "finish"}, kSmallOk},
    reader_case{"finish with the content unread", L"plain", {"finish"}, read_ok(0, "00000000")},
    reader_case{"finish, big", L"big", {"131072", "finish"},
                read_ok(131072, FIXTURE_BIG_HEAD_CRC)},
    reader_case{"no fill", L"fill_0", {"1007", "finish"},
                read_ok(FIXTURE_FILL_0_SIZE, FIXTURE_FILL_0_CRC)},
    reader_case{"fill of seven", L"fill_7", {"1012", "finish"},
                read_ok(FIXTURE_FILL_7_SIZE, FIXTURE_FILL_7_CRC)},
    // Eight zero bytes behind a frame that needs none, the trailer at its own offset.
    reader_case{"fill too long", L"fill_too_long", {"1007", "finish"}, kDecodeFailed},
    reader_case{"first fill byte not zero", L"fill_first_nonzero", {"1012", "finish"},
                kDecodeFailed},
    reader_case{"last fill byte not zero", L"fill_last_nonzero", {"1012", "finish"},
                kDecodeFailed}),
    reader_case_name);

INSTANTIATE_TEST_SUITE_P(reads, reader_outcome, testing::Values(
    reader_case{"small in one read", L"plain", {"1000"}, kSmallOk},
    reader_case{"small byte by byte", L"plain", {"1x1000"}, kSmallOk},
    reader_case{"reads of 0 before the first read and at the end", L"plain",
                {"0", "1000", "0", "0"}, kSmallOk},
    reader_case{"big in one read over several refills", L"big", {"300007"}, kBigOk},
    reader_case{"big in reads straddling the window ends", L"big",
                {"131071", "2", "131073", "8", "32768", "5085"}, kBigOk},
    reader_case{"big in 3-byte reads", L"big", {"3x100002", "1"}, kBigOk},
    reader_case{"big in reads ending at the window ends", L"big", {"131072", "131072", "37863"},
                kBigOk}),
    reader_case_name);

INSTANTIATE_TEST_SUITE_P(past_the_end, reader_outcome, testing::Values(
    reader_case{"request that the frame ends inside", L"plain", {"1001"}, kDecodeFailed},
    reader_case{"request behind the frame, into fill and trailer", L"plain", {"1000", "1"},
                kDecodeFailed},
    reader_case{"big, request that the frame ends inside", L"big", {"131072", "168936"},
                kDecodeFailed}),
    reader_case_name);

// A frame cut behind its second block of 128 KiB, the trailer right behind it (no fill). The
// refill that reaches the cut fills the window from the first block while the decoder still
// holds the second, with no input left. The full window alone calls for another refill, within
// the same read or in the next one, as the decoder thread calls the decoder again after a full
// window: both hand out the two blocks, and fail only behind them.
INSTANTIATE_TEST_SUITE_P(cut_frame, reader_outcome, testing::Values(
    reader_case{"read over the window end collects the held block", L"truncated", {"131073"},
                read_ok(131073, FIXTURE_CUT_HEAD_CRC)},
    reader_case{"next read after a full window collects it too", L"truncated", {"131072", "1"},
                read_ok(131073, FIXTURE_CUT_HEAD_CRC)},
    reader_case{"both blocks", L"truncated", {"131072", "131072"},
                read_ok(262144, FIXTURE_CUT_TWO_BLOCKS_CRC)},
    reader_case{"a byte behind both blocks", L"truncated", {"131072", "131072", "1"},
                kDecodeFailed},
    reader_case{"finish", L"truncated", {"finish"}, kDecodeFailed}),
    reader_case_name);

// The decoder runs with zstd's default limits: a window of at most 2^27 bytes, no dictionary,
// the content checksum verified when the frame has one.
INSTANTIATE_TEST_SUITE_P(decoder_limits, reader_outcome, testing::Values(
    reader_case{"window 2^27", L"window_27", {"1000"}, kSmallOk},
    reader_case{"window 2^27 + 2^24", L"window_27_eighth", {"1"}, kDecodeFailed},
    reader_case{"window 2^28", L"window_28", {"1"}, kDecodeFailed},
    reader_case{"dictionary ID", L"dictionary", {"1"}, kDecodeFailed},
    reader_case{"good checksum", L"plain", {"1000", "finish"}, kSmallOk},
    reader_case{"checksum mismatch", L"checksum_bad", {"1000"}, kDecodeFailed}),
    reader_case_name);

// A stream left part-way, its decoder thread still decoding ahead (long holds more than the
// thread's blocks), is closed all the same, and the reader opens the next stream as new: the
// same payload then reads whole on either thread.
TEST(reader_reopen, a_stream_closed_part_way_leaves_the_reader_as_new) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "decoder thread" : "caller's thread");
    EXPECT_EQ(reader_steps_run(L"long", -1, ahead, {"1"}).bytes, 1u);
    const unsigned long long size = FIXTURE_LONG_SIZE;
    const std::vector<std::string> whole = {
        std::to_string(READ_BUFFER_SIZE) + "x" + std::to_string(size / READ_BUFFER_SIZE),
        std::to_string(size % READ_BUFFER_SIZE), "finish"};
    EXPECT_EQ(reader_steps_run(L"long", -1, ahead, whole).outcome,
              read_ok(FIXTURE_LONG_SIZE, FIXTURE_LONG_CRC));
  }
}

// payload_open checks the payload's ends before it allocates anything: a payload that the
// packer cannot have written costs no memory. The same count on a good payload proves that the
// count sees the reader's allocations.
TEST(reader_open, nothing_is_allocated_before_the_ends_are_checked) {
  struct {
    const wchar_t *fixture;
    std::string outcome;
    bool allocates;
  } cases[] = {
      {L"bad_header", kHeaderMissing, false},
      {L"trailer_wrong", kDecodeFailed, false},
      {L"plain", "none", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(proc_narrow(c.fixture));
    fixture_mapped payload(fixture_path(c.fixture));
    watch_alloc_count = 0;
    watch_alloc_armed = true;
    failure opened = payload_open(payload.bytes, payload.length);
    watch_alloc_armed = false;
    EXPECT_EQ(failure_describe(opened), c.outcome);
    EXPECT_EQ(watch_alloc_count > 0, c.allocates) << watch_alloc_count << " allocations";
    if (!failed(opened)) payload_close();
  }
}

// Reading exactly what the frame holds must not make the decoder step into the fill and the
// trailer: those would read as a broken further frame.
TEST(reader_refill, reading_to_the_end_of_the_frame_stays_inside_it) {
  struct {
    const wchar_t *fixture;
    const char *count;
    std::string ok;
    unsigned long long frame_size;
  } cases[] = {
      {L"plain", "1000", kSmallOk, FIXTURE_SMALL_FRAME_SIZE},
      {L"big", "300007", kBigOk, FIXTURE_BIG_FRAME_SIZE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(proc_narrow(c.fixture));
    EXPECT_EQ(reader_steps_run(c.fixture, -1, false, {c.count}).outcome, c.ok);
    EXPECT_GT(watch_decoder_consumed.load(), 0u);
    EXPECT_LE(watch_decoder_consumed.load(), c.frame_size);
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
      EXPECT_EQ(reader_steps_run(c.fixture, -1, ahead, {"finish"}).outcome, read_ok(0, "00000000"));
      EXPECT_EQ(watch_decoder_consumed.load(), c.frame_size);
    }
  }
}

// When the window is empty the next read starts with a refill, and only then: reads of 0
// never call the decoder, small reads are served from the window, and a read that ends at
// the window's end leaves it empty. With the whole input in memory the decoder fills the
// 128 KiB window in one call as long as the frame has that much left.
TEST(reader_refill, decoder_is_called_only_when_the_window_is_empty) {
  reader_run run = reader_steps_run(L"big", -1, false,
                                    {"0", "131072", "0", "2", "8", "131062", "1", "37862"});
  EXPECT_EQ(run.outcome, kBigOk);
  EXPECT_EQ(run.decoder_calls, (std::vector<unsigned long>{0, 1, 1, 2, 2, 2, 3, 3}));
}

}  // namespace
