// The payload format's helpers for the packer: the constants come from common/payload_format.h,
// which the launcher's reader and extraction compile too; here they get the packer's names and
// types, beside the trailer's position, little-endian integers and record heads. The writer
// (archive.cpp), --list (listing.cpp, run_dir_template.cpp) and the host tests' decoder all use these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/payload_format.h"

namespace pack::format {

// "QEW" opens every payload; the zstd frame follows at once.
static constexpr const unsigned char (&header)[PAYLOAD_FORMAT_HEADER_SIZE] = PAYLOAD_FORMAT_HEADER;
constexpr std::size_t header_size = PAYLOAD_FORMAT_HEADER_SIZE;
// The trailer: 64 bits holding its own offset from the payload's first byte.
constexpr std::size_t trailer_size = PAYLOAD_FORMAT_TRAILER_SIZE;
// Frames and trailer are aligned to this many bytes by zero fill.
constexpr std::size_t trailer_alignment = PAYLOAD_FORMAT_TRAILER_ALIGNMENT;

// The largest window the launcher decodes.
constexpr int window_log_max = PAYLOAD_FORMAT_WINDOW_LOG_MAX;
constexpr std::uint64_t window_size_max = std::uint64_t{1} << window_log_max;

// A record: name units of unit_width bytes, a NUL unit, the data size in size_width bytes, data.
constexpr int unit_width = PAYLOAD_FORMAT_UNIT_WIDTH;
constexpr int size_width = PAYLOAD_FORMAT_SIZE_WIDTH;

// The longest name the launcher reads (its buffer holds one unit more, for the NUL).
constexpr std::size_t name_max_units = PAYLOAD_FORMAT_NAME_MAX_UNITS;

// Offset of the trailer behind a frame of frame_size bytes: header, frame, then zero fill up
// to the next multiple of trailer_alignment.
constexpr std::uint64_t trailer_offset(std::uint64_t frame_size) {
  return (header_size + frame_size + trailer_alignment - 1) / trailer_alignment * trailer_alignment;
}
// Length of the whole payload around a frame of frame_size bytes (payload_length).
constexpr std::uint64_t payload_size(std::uint64_t frame_size) { return trailer_offset(frame_size) + trailer_size; }

// Unsigned little-endian integers of width bytes (at most 8): read, appended, or set in place.
// Every little-endian field the packer reads or writes goes through these; le_get is the
// launcher's own reader (common/payload_format.h).
inline std::uint64_t le_get(const unsigned char *bytes, int width) { return payload_format_le_get(bytes, width); }
void le_put(std::string &out, std::uint64_t value, int width);
void le_set(unsigned char *at, std::uint64_t value, int width);

// What precedes a record's data in the archive stream: the name's UTF-16LE units, one NUL unit
// and the data size. An empty name gives the end marker alone (no size follows it).
std::string record_head(const std::u16string &name, std::uint64_t size);
// The end marker: one NUL unit.
constexpr char end_marker[unit_width] = {};

}  // namespace pack::format
