// Writes the payload: entry records streamed file by file into one zstd frame, so no more
// than a buffer of any file is held in memory.
#include "build/archive.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <zstd.h>

#include "build/tools.h"

namespace pack {

namespace {

constexpr char payload_header[3] = {'Q', 'E', 'W'};

void zstd_check(std::size_t result, const char *what) {
  if (ZSTD_isError(result)) throw pack_error(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

struct cctx_free {
  void operator()(ZSTD_CCtx *cctx) const { ZSTD_freeCCtx(cctx); }
};

// Feeds the compressor and writes its output; counts what went in and came out.
class frame_writer {
 public:
  frame_writer(const compress_settings &settings, std::uint64_t stream_size, std::FILE *out)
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
    while (drain(&in, ZSTD_e_end) != 0) {
    }
    progress_show(true);
    return produced_;
  }

 private:
  std::size_t drain(ZSTD_inBuffer *in, ZSTD_EndDirective mode) {
    ZSTD_outBuffer out{output_.data(), output_.size(), 0};
    std::size_t remaining = ZSTD_compressStream2(cctx_.get(), &out, in, mode);
    zstd_check(remaining, "compression");
    if (out.pos && std::fwrite(output_.data(), 1, out.pos, out_) != out.pos)
      throw pack_error(std::string("cannot write the payload: ") + std::strerror(errno));
    produced_ += out.pos;
    return remaining;
  }

  void progress_show(bool done) {
    if (!progress_) return;
    auto now = std::chrono::steady_clock::now();
    if (!done && now - last_progress_ < std::chrono::milliseconds(200)) return;
    last_progress_ = now;
    std::fprintf(stderr, "\rstowaway-pack: compressing %3d%% (%.1f of %.1f MB read, %.1f MB written)%s",
                 stream_size_ ? static_cast<int>(consumed_ * 100 / stream_size_) : 100, consumed_ / 1e6,
                 stream_size_ / 1e6, produced_ / 1e6, done ? "\n" : "");
    std::fflush(stderr);
  }

  std::unique_ptr<ZSTD_CCtx, cctx_free> cctx_;
  std::FILE *out_;
  std::vector<char> output_;
  std::uint64_t stream_size_;
  std::uint64_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  bool progress_;
  std::chrono::steady_clock::time_point last_progress_;
};

void le_put(std::vector<unsigned char> &bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// One record: name units, NUL unit, size, then the file's bytes in buffer-sized pieces.
void record_write(frame_writer &frame, const entry &e, std::vector<char> &buffer) {
  int fd = open(e.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw pack_error("\"" + e.display + "\" cannot be read: " + std::strerror(errno));
  struct fd_close {
    int fd;
    ~fd_close() { close(fd); }
  } closer{fd};

  std::vector<unsigned char> head;
  for (char16_t unit : e.name) le_put(head, unit, 2);
  le_put(head, 0, 2);
  le_put(head, e.size, 8);
  frame.put(head.data(), head.size());

  std::uint64_t left = e.size;
  bool grown = false;
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw pack_error("\"" + e.display + "\" cannot be read: " + std::strerror(errno));
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > left) {
      grown = true;
      break;
    }
    frame.put(buffer.data(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
  }
  // The size is already in the stream: a file that grew or shrank would break the archive.
  if (left != 0 || grown) throw pack_error("\"" + e.display + "\" changed size while it was being packed");
}

}  // namespace

payload_info payload_write(const std::vector<entry> &entries, const compress_settings &settings, std::FILE *out) {
  payload_info info;
  info.stream_size = entries_stream_size(entries);
  if (std::fwrite(payload_header, 1, sizeof payload_header, out) != sizeof payload_header)
    throw pack_error(std::string("cannot write the payload: ") + std::strerror(errno));

  frame_writer frame(settings, info.stream_size, out);
  std::vector<char> buffer(1 << 20);
  for (const entry &e : entries) record_write(frame, e, buffer);
  const unsigned char end_marker[2] = {0, 0};
  frame.put(end_marker, sizeof end_marker);
  info.frame_size = frame.finish();

  std::uint64_t trailer_offset = (sizeof payload_header + info.frame_size + 7) / 8 * 8;
  std::vector<unsigned char> tail(trailer_offset - sizeof payload_header - info.frame_size, 0);
  le_put(tail, trailer_offset, 8);
  if (std::fwrite(tail.data(), 1, tail.size(), out) != tail.size())
    throw pack_error(std::string("cannot write the payload: ") + std::strerror(errno));
  info.payload_size = trailer_offset + 8;
  return info;
}

}  // namespace pack
