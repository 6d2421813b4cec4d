// Fuzz target "archive": the launcher's payload reader and its walk of the archive's records,
// built natively, on any bytes as a payload: payload_open, then every record (its name, its
// size, its data taken in pieces) up to the end marker, then payload_finish, as extraction
// reads them. The walk runs twice, with the stream on the caller's thread (a child run) and on
// the decoder thread (a parent run): both must end alike, at the same record, with the same
// names, sizes and data before it. A difference aborts, as a sanitizer's finding does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/payload_format.h"
#include "fuzz/fuzz_target.h"
#include "payload/reader.h"
#include "payload/records.h"

namespace {

// Where a walk ended, and what it read on the way (names as their units' bytes, sizes and data).
struct walk {
  int opened = 0;  // the failure kind of payload_open
  int ended = -1;  // the last record_name_result, or -1 when the stream failed inside a record
  bool finished = false;
  std::string read;
};

walk walk_run(const std::uint8_t *data, std::size_t size, bool ahead) {
  walk w;
  failure opened = payload_open(data, size);
  w.opened = opened.kind;
  if (failed(opened)) return w;
  if (ahead) payload_ahead_start();
  static entry_name_unit name[PAYLOAD_FORMAT_NAME_CAPACITY];
  for (;;) {
    const record_name_result next = record_name_next(name);
    if (next != RECORD_NAME_READ) {
      w.ended = next;
      break;
    }
    for (std::size_t i = 0; name[i] != 0; i++) w.read += std::to_string(name[i]) + ",";
    std::uint64_t record_size = 0;
    if (!record_size_read(&record_size)) break;
    w.read += ":" + std::to_string(record_size) + ":";
    // The data in pieces, as a file is written from the blocks handed out.
    std::uint64_t left = record_size;
    while (left > 0) {
      const void *piece = nullptr;
      std::size_t got = payload_take(&piece, left);
      if (got == 0) break;
      w.read.append(static_cast<const char *>(piece), got);
      left -= got;
    }
    if (left > 0) break;
  }
  if (w.ended == RECORD_NAME_END) w.finished = payload_finish();
  payload_close();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const walk caller = walk_run(data, size, false), ahead = walk_run(data, size, true);
  if (caller.opened != ahead.opened || caller.ended != ahead.ended || caller.finished != ahead.finished ||
      caller.read != ahead.read) {
    std::fprintf(stderr,
                 "the two decoding paths differ: caller's thread opened %d, ended %d, finished %d, read %zu bytes; "
                 "decoder thread opened %d, ended %d, finished %d, read %zu bytes\n",
                 caller.opened, caller.ended, caller.finished, caller.read.size(), ahead.opened, ahead.ended,
                 ahead.finished, ahead.read.size());
    std::abort();
  }
  return 0;
}
