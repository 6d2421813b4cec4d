// Writes the payload: entry records streamed file by file into one zstd frame, so no more
// than a buffer of any file is held in memory.
#include "pack/archive.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <zstd.h>

#include "pack/file_table.h"
#include "pack/error.h"
#include "pack/format.h"
#include "pack/file.h"
#include "pack/interrupt.h"

namespace pack {

namespace {

void zstd_check(std::size_t result, const char *what) {
  if (ZSTD_isError(result)) throw pack_error(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

struct cctx_free {
  void operator()(ZSTD_CCtx *cctx) const { ZSTD_freeCCtx(cctx); }
};

// The compression context of a frame abandoned by a failure (frame_writer's destructor): set
// once, never read.
ZSTD_CCtx *abandoned_context = nullptr;

// Feeds the compressor and writes its output; counts what went in and came out.
class frame_writer {
 public:
  frame_writer(const compress_settings &settings, std::uint64_t stream_size, const payload_output &out)
      : cctx_(ZSTD_createCCtx()), out_(out), output_(ZSTD_CStreamOutSize()), stream_size_(stream_size),
        progress_(settings.progress) {
    if (!cctx_) throw pack_error("zstd: cannot create a compression context");
    ZSTD_CCtx *c = cctx_.get();
    zstd_check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, settings.level), "compression level");
    zstd_check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, settings.window_log), "window log");
    // A window beyond the level's own is what long-distance matching is for.
    if (static_cast<unsigned>(settings.window_log) > ZSTD_getCParams(settings.level, 0, 0).windowLog)
      zstd_check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "long-distance matching");
    // Content size and checksum cost 12 bytes at most; the decoder checks both.
    zstd_check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "content size");
    zstd_check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "checksum");
    zstd_check(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, settings.threads), "threads");
    zstd_check(ZSTD_CCtx_setPledgedSrcSize(c, stream_size), "content size");
    last_progress_ = std::chrono::steady_clock::now();
  }

  // A frame abandoned by an interrupt or a failure is not waited for: freeing the context waits
  // until its workers have finished their jobs (tens of seconds at high levels, more than the 5 s
  // Windows gives a closed console), and the packer ends as soon as it has cleaned up.
  // The context is kept where it stays reachable until the process ends, so that leak checkers
  // (the sanitized build's) take it for what it is, memory held on purpose, not lost.
  ~frame_writer() {
    if (std::uncaught_exceptions() > 0) abandoned_context = cctx_.release();
  }
  frame_writer(const frame_writer &) = delete;
  frame_writer &operator=(const frame_writer &) = delete;

  void put(const void *data, std::size_t size) {
    interrupt_check();
    ZSTD_inBuffer in{data, size, 0};
    while (in.pos < in.size) drain(&in, ZSTD_e_continue);
    consumed_ += size;
    progress_show(false);
  }

  // Ends the frame; returns its compressed size.
  std::uint64_t finish() {
    ZSTD_inBuffer in{nullptr, 0, 0};
    // Each call waits for a worker's job, which at high levels takes seconds.
    while (drain(&in, ZSTD_e_end) != 0) interrupt_check();
    progress_show(true);
    return produced_;
  }

 private:
  std::size_t drain(ZSTD_inBuffer *in, ZSTD_EndDirective mode) {
    ZSTD_outBuffer out{output_.data(), output_.size(), 0};
    std::size_t remaining = ZSTD_compressStream2(cctx_.get(), &out, in, mode);
    zstd_check(remaining, "compression");
    out_(output_.data(), out.pos);
    produced_ += out.pos;
    return remaining;
  }

  void progress_show(bool done) {
    if (!progress_) return;
    auto now = std::chrono::steady_clock::now();
    if (!done && now - last_progress_ < std::chrono::milliseconds(200)) return;
    last_progress_ = now;
    char line[128];
    std::snprintf(line, sizeof line, "\rstowaway-pack: compressing %3d%% (%.1f of %.1f MB read, %.1f MB written)%s",
                  stream_size_ ? static_cast<int>(consumed_ * 100 / stream_size_) : 100, consumed_ / 1e6,
                  stream_size_ / 1e6, produced_ / 1e6, done ? "\n" : "");
    // Through std::cerr, as all the packer's output (platform.h routes it on Windows).
    std::cerr << line << std::flush;
  }

  std::unique_ptr<ZSTD_CCtx, cctx_free> cctx_;
  const payload_output &out_;
  std::vector<char> output_;
  std::uint64_t stream_size_;
  std::uint64_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  bool progress_;
  std::chrono::steady_clock::time_point last_progress_;
};

// One record: name units, NUL unit, size, then the file's bytes in buffer-sized pieces; returns
// the hash of the bytes packed when one is wanted.
std::optional<content_digest> record_write(frame_writer &frame, const entry &e, std::vector<char> &buffer,
                                           bool hashed) {
  file in = file::read_open(e.source, in_quotes(e.display));
  content_hash hash;

  std::string head = format::record_head(e.name, e.size);
  frame.put(head.data(), head.size());

  std::uint64_t left = e.size;
  bool grown = false;
  while (std::size_t got = in.read_some(buffer.data(), buffer.size())) {
    if (got > left) {
      grown = true;
      break;
    }
    frame.put(buffer.data(), got);
    if (hashed) hash.update(buffer.data(), got);
    left -= got;
  }
  // The size is already in the stream: a file that grew or shrank would break the archive.
  if (left != 0 || grown) throw pack_error(in_quotes(e.display) + " changed size while it was being packed");
  if (!hashed) return std::nullopt;
  return hash.digest();
}

}  // namespace

payload_info payload_write(const std::vector<entry> &entries, const compress_settings &settings,
                           const payload_output &out) {
  payload_info info;
  info.stream_size = entries_stream_size(entries);
  out(format::header, format::header_size);

  frame_writer frame(settings, info.stream_size, out);
  std::vector<char> buffer(1 << 20);
  for (const entry &e : entries)
    if (std::optional<content_digest> hash = record_write(frame, e, buffer, settings.content_hashes))
      info.content_hashes.push_back(*hash);
  frame.put(format::end_marker, sizeof format::end_marker);
  info.frame_size = frame.finish();

  std::uint64_t trailer_offset = format::trailer_offset(info.frame_size);
  std::string tail(trailer_offset - format::header_size - info.frame_size, '\0');
  format::le_put(tail, trailer_offset, format::trailer_size);
  out(tail.data(), tail.size());
  info.payload_size = format::payload_size(info.frame_size);
  return info;
}

}  // namespace pack
