// The payload: the archive stream of the entries, compressed as one zstd frame, framed by the
// "QEW" header, zero fill and the 64-bit trailer.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "pack/file_table.h"
#include "pack/collect.h"

namespace pack {

struct compress_settings {
  int level = 19;
  int window_log = 23;
  int threads = 1;        // zstd workers; 0 compresses on the calling thread
  bool progress = false;  // a progress line on stderr
  bool content_hashes = false;  // each entry's content hash, for the kept directory's file table
};

struct payload_info {
  std::uint64_t stream_size = 0;   // decoded archive stream
  std::uint64_t frame_size = 0;    // F
  std::uint64_t payload_size = 0;  // payload_length
  // With content_hashes, each entry's content hash (BLAKE3, common/cache_table.h), in the
  // entries' order: the bytes packed, hashed as they were read.
  std::vector<content_digest> content_hashes;
};

// Takes the payload in order, a piece at a time.
using payload_output = std::function<void(const void *data, std::size_t size)>;

// Streams every entry's file through the compressor to out and writes the complete payload.
// Throws pack_error when a file cannot be read or has changed size since it was collected.
payload_info payload_write(const std::vector<entry> &entries, const compress_settings &settings,
                           const payload_output &out);

}  // namespace pack
