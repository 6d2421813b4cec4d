// The payload format in one place: the header bytes, the archive's record layout, where the
// trailer stands behind a frame, little-endian integers and the largest window the launcher
// decodes. The writer (archive.cpp), --list (listing.cpp, run_dir.cpp) and the host tests'
// decoder all use these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pack::format {

// "QEW" opens every payload; the zstd frame follows at once.
constexpr unsigned char header[3] = {'Q', 'E', 'W'};
constexpr std::size_t header_size = sizeof header;
// The trailer: 64 bits holding its own offset from the payload's first byte.
constexpr std::size_t trailer_size = 8;
// Frames and trailer are aligned to this many bytes by zero fill.
constexpr std::size_t trailer_alignment = 8;

// The launcher decodes with zstd's default limits, which refuse windows above 2^27 bytes.
constexpr int window_log_max = 27;
constexpr std::uint64_t window_size_max = std::uint64_t{1} << window_log_max;

// A record: name units of unit_width bytes, a NUL unit, the data size in size_width bytes, data.
constexpr int unit_width = 2;
constexpr int size_width = 8;

// The launcher's entry-name buffer holds 1024 units with the terminating NUL.
constexpr std::size_t name_max_units = 1023;

// Offset of the trailer behind a frame of frame_size bytes: header, frame, then zero fill up
// to the next multiple of 8.
constexpr std::uint64_t trailer_offset(std::uint64_t frame_size) {
  return (header_size + frame_size + trailer_alignment - 1) / trailer_alignment * trailer_alignment;
}
// Length of the whole payload around a frame of frame_size bytes (payload_length).
constexpr std::uint64_t payload_size(std::uint64_t frame_size) { return trailer_offset(frame_size) + trailer_size; }

// Unsigned little-endian integers of width bytes (at most 8).
std::uint64_t le_get(const unsigned char *bytes, int width);
void le_put(std::string &out, std::uint64_t value, int width);

// What precedes a record's data in the archive stream: the name's UTF-16LE units, one NUL unit
// and the data size. An empty name gives the end marker alone (no size follows it).
std::string record_head(const std::u16string &name, std::uint64_t size);
// The end marker: one NUL unit.
constexpr char end_marker[2] = {0, 0};

}  // namespace pack::format
