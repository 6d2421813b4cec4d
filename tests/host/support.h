// Shared by the packer's host tests: running the packer, scratch trees, and an independent
// decoder of the payload layout and archive stream.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/address_sanitizer.h"

namespace fs = std::filesystem;

struct run_result {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the packer with args (in directory cwd when given), capturing its output.
run_result pack_run(const std::vector<std::string> &args, const fs::path &cwd = {});
// Runs any program the same way.
run_result program_run(const std::vector<std::string> &argv, const fs::path &cwd = {});
// Runs the packer with its address space limited to limit_bytes (RLIMIT_AS, through the shell's
// ulimit): an allocation beyond fails as it would on a machine without the memory. A measure of
// the most memory a run may take that the test's own memory does not blur (a child's peak
// resident memory, ru_maxrss, starts from its parent's). The packer itself takes less than 20
// MiB of address space for a small input.
run_result pack_run_within(std::uint64_t limit_bytes, const std::vector<std::string> &args);

// The lines of a run's output (standard error, say), in order, without their line ends.
std::vector<std::string> error_lines(const std::string &err);

std::vector<unsigned char> file_read(const fs::path &path);
void file_put(const fs::path &path, const std::string &bytes);
std::string bytes_pattern(std::size_t size, unsigned seed);

// Decoded payload, each field checked against the layout by payload_decode.
struct decoded_record {
  std::u16string name;
  std::string data;
};
struct decoded_payload {
  std::uint64_t frame_size = 0;
  std::uint64_t window_size = 0;
  std::uint64_t content_size = 0;  // ZSTD_CONTENTSIZE_UNKNOWN when not written
  std::vector<decoded_record> records;
};
// Checks header, a single frame, fill and trailer with ADD_FAILURE on any mismatch.
decoded_payload payload_decode(const std::vector<unsigned char> &payload);

// A payload holding archive stream bytes as given, as a broken writer might make it. A
// window_log other than 0 is written into the frame header as it is, the content size left out.
std::vector<unsigned char> payload_from_stream(const std::string &stream, bool checksum = false, int window_log = 0);
// One archive record.
std::string record_bytes(const std::u16string &name, const std::string &data);

std::string utf16le(const std::u16string &text);

// A PE32+ image made for a test: headers, and one section holding exactly the tables the
// packer reads (import and delay-load descriptors with their DLL names, an export directory
// with its names). Nothing in it runs; it is what the checks see.
struct pe_spec {
  std::uint16_t machine = 0x8664;  // x86-64
  bool dll = true;
  std::uint16_t subsystem = 3;     // console
  std::vector<std::string> imports;
  std::vector<std::string> delay_imports;
  std::vector<std::string> exports;
  // Each table holds its names this many times over, in turn, every entry of a name pointing
  // at its one copy: a small file whose tables name far more than it holds.
  std::size_t copies = 1;
};
std::string pe_build(const pe_spec &spec);
// A main library as the packer wants one: x86-64, exporting run_code, importing kernel32.dll
// and whatever else is given.
std::string pe_main_library(std::vector<std::string> imports = {});

// An icon file: the header with type (1 for icons) and count, one 16 x 16 entry per (size,
// offset) in images, then zeros up to total bytes.
std::string icon_bytes(std::uint16_t type, std::uint16_t count,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>> &images, std::size_t total);

// Fixture images the host build compiled with the MinGW compiler (tests/host/CMakeLists.txt).
fs::path pe_fixture(const std::string &name);

// A private directory per test, removed afterwards.
class scratch_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path dir;
};

// The launcher runtime for tests that link; a failed check says how to get it.
std::string runtime_dir();
bool runtime_ready();
