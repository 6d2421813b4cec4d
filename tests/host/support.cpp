// Helpers of the packer's host tests. The payload decoder here takes the format's constants
// from pack/format.h but is written separately from the packer's own listing code, and checks
// the layout's properties (one frame, fill under 8 bytes, an aligned trailer at the end) on
// their own, so a mistake in the shared arithmetic still shows.
#include "tests/host/support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include "common/runtime_files.h"
#include "pack/format.h"

// The process environment, passed unchanged to every spawned child so that it sees the same PATH
// and variables as the test.
extern char **environ;

namespace {

// Rewinds first because the child wrote through a duplicate of this descriptor, which shares its
// file offset, so the offset sits at the end; reads to end of file and closes the descriptor, so
// each one can be read only once.
std::string fd_slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

// The file is unlinked right after creation, so it lives only through the returned descriptor and
// vanishes from the temp folder when that is closed.
int temp_fd() {
  std::string name = (fs::temp_directory_path() / "stowaway-test.XXXXXX").string();
  int fd = mkstemp(name.data());
  unlink(name.c_str());
  return fd;
}

using pack::format::le_get;

}  // namespace

// Output goes to two unlinked temp files rather than pipes, so the parent can simply wait for the
// child and read afterwards; a pipe would need reading while the child runs or the child could
// block on a full buffer. An empty cwd leaves the child in the test's own directory.
run_result program_run(const std::vector<std::string> &argv, const fs::path &cwd) {
  int out_fd = temp_fd(), err_fd = temp_fd();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  // Relative paths in a test's arguments, such as "out/app.exe", resolve against this folder
  // because the child changes into it before exec.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char *> args;
  // The cast only fits the char *const[] signature of posix_spawnp; the strings stay alive in argv
  // until the call returns.
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  run_result result;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal death maps to 128 plus its number, as a shell reports it: a child killed by SIGKILL
    // (9) gives code 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = fd_slurp(out_fd);
  result.err = fd_slurp(err_fd);
  return result;
}

// Prepends the packer's built path to the given arguments.
run_result pack_run(const std::vector<std::string> &args, const fs::path &cwd) {
  std::vector<std::string> argv = {TEST_PACKER};
  argv.insert(argv.end(), args.begin(), args.end());
  return program_run(argv, cwd);
}

// Runs the packer under a shell that sets a virtual memory limit, which ulimit -v takes in
// kilobytes: 67108864 bytes gives "65536". "sh" fills $0, so $1 is the limit; shift drops it and
// exec replaces the shell, so the limit and exit code belong to the packer.
run_result pack_run_within(std::uint64_t limit_bytes, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v \"$1\" && shift && exec \"$@\"", "sh",
                                   std::to_string(limit_bytes / 1024), TEST_PACKER};
  argv.insert(argv.end(), args.begin(), args.end());
  return program_run(argv);
}

// Splits on newlines without producing an empty last line for a trailing newline: "a\nb\n" gives
// {"a", "b"}, "" gives none, and "a\n\nb" keeps an empty middle line.
std::vector<std::string> error_lines(const std::string &err) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < err.size(); at = end + 1) {
    end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    lines.push_back(err.substr(at, end - at));
  }
  return lines;
}

// A missing or unreadable file yields an empty vector, not an error.
std::vector<unsigned char> file_read(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates any missing parent folders and replaces an existing file's contents.
void file_put(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A linear congruential sequence, so the same size and seed always give the same bytes. Only the
// top byte of each state is kept, because the low bits of such a generator repeat with short
// periods; the seed is multiplied first so neighbouring seeds start far apart.
std::string bytes_pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char &c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Each code unit becomes unit_width little-endian bytes, with no terminator added.
std::string utf16le(const std::u16string &text) {
  std::string bytes;
  for (char16_t unit : text) pack::format::le_put(bytes, unit, pack::format::unit_width);
  return bytes;
}

std::string record_bytes(const std::u16string &name, const std::string &data) {
  return pack::format::record_head(name, data.size()) + data;
}

// Assembles a payload the way the format lays it out: header, one zstd frame, zero fill, then the
// trailer holding its own offset. A window_log of 0 compresses in one call, which records the
// content size in the frame header.
std::vector<unsigned char> payload_from_stream(const std::string &stream, bool checksum, int window_log) {
  std::vector<unsigned char> frame(ZSTD_compressBound(stream.size()) + 64);
  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::size_t size;
  if (window_log == 0) {
    size = ZSTD_compress2(cctx, frame.data(), frame.size(), stream.data(), stream.size());
  } else {
    // Fed in two steps, zstd does not know the size in advance and keeps the window as set.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
    // With the content size flag off, the frame header omits the size, so a decoder sees it as
    // unknown.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    ZSTD_inBuffer in{stream.data(), stream.size(), 0};
    ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
    // ZSTD_e_end returns how many bytes are still to flush; the loop ends at 0, when the frame is
    // complete.
    while (ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end) != 0) {
    }
    size = out.pos;
  }
  ZSTD_freeCCtx(cctx);
  frame.resize(size);
  std::string payload(reinterpret_cast<const char *>(pack::format::header), pack::format::header_size);
  payload.append(reinterpret_cast<const char *>(frame.data()), size);
  std::uint64_t trailer = pack::format::trailer_offset(size);
  // Pads the frame with zero bytes up to the trailer's offset; le_put then appends the trailer
  // itself.
  payload.resize(trailer, '\0');
  pack::format::le_put(payload, trailer, pack::format::trailer_size);
  return {payload.begin(), payload.end()};
}

// Reports problems through gtest failures and returns whatever it decoded so far instead of
// throwing, so one bad payload fails its test without ending the run.
decoded_payload payload_decode(const std::vector<unsigned char> &payload) {
  decoded_payload decoded;
  namespace format = pack::format;
  if (payload.size() < 16 || std::memcmp(payload.data(), format::header, format::header_size) != 0) {
    ADD_FAILURE() << "payload header missing";
    return decoded;
  }
  const unsigned char *frame = payload.data() + format::header_size;
  std::size_t available = payload.size() - format::header_size;
  // Gives the size of the first frame only; anything after it shows up in the walk over the fill
  // below.
  std::size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
  if (ZSTD_isError(frame_size)) {
    ADD_FAILURE() << "no complete frame: " << ZSTD_getErrorName(frame_size);
    return decoded;
  }
  decoded.frame_size = frame_size;
  ZSTD_frameHeader header;
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame, available), 0u);
  EXPECT_EQ(header.frameType, ZSTD_frame);
  EXPECT_EQ(header.dictID, 0u) << "the launcher has no dictionary";
  EXPECT_LE(header.windowSize, format::window_size_max) << "the launcher refuses larger windows";
  decoded.window_size = header.windowSize;
  // Holds ZSTD_CONTENTSIZE_UNKNOWN for frames written without a size, such as those
  // payload_from_stream makes with a window_log.
  decoded.content_size = header.frameContentSize;

  // Exactly one frame, then zero fill to a multiple of 8, then the trailer naming its offset:
  // checked by walking the fill, not by the format's own trailer arithmetic.
  std::size_t trailer = format::header_size + frame_size;
  // Example: header plus frame ending at byte 45 checks bytes 45 to 47 as fill, puts the trailer
  // at 48, and expects a 56-byte payload whose last 8 bytes read 48. at() throws rather than read
  // past a payload that ends inside the fill.
  while (trailer % 8) {
    EXPECT_EQ(payload.at(trailer), 0) << "fill byte at " << trailer;
    ++trailer;
  }
  EXPECT_EQ(trailer, format::trailer_offset(frame_size));
  EXPECT_EQ(payload.size(), trailer + 8);
  EXPECT_EQ(le_get(payload.data() + trailer, 8), trailer);

  std::string stream;
  ZSTD_DCtx *dctx = ZSTD_createDCtx();
  ZSTD_inBuffer in{frame, frame_size, 0};
  std::vector<char> window(ZSTD_DStreamOutSize());
  // Starts non-zero only to enter the loop; ZSTD_decompressStream returns 0 once the frame is
  // fully decoded.
  std::size_t left = 1;
  while (left != 0) {
    ZSTD_outBuffer out{window.data(), window.size(), 0};
    left = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(left)) {
      ADD_FAILURE() << "frame does not decode: " << ZSTD_getErrorName(left);
      break;
    }
    stream.append(window.data(), out.pos);
    // With the input used up and no output produced, the frame cannot progress; without this check
    // the loop would never end.
    if (left != 0 && in.pos == in.size && out.pos == 0) {
      ADD_FAILURE() << "frame truncated";
      break;
    }
  }
  ZSTD_freeDCtx(dctx);

  // Records up to the end marker, which must be the last two bytes.
  std::size_t at = 0;
  // Reads the two-byte little-endian unit starting at byte offset i of the decoded stream.
  auto unit_at = [&](std::size_t i) { return static_cast<char16_t>(le_get(reinterpret_cast<const unsigned char *>(stream.data()) + i, 2)); };
  for (;;) {
    decoded_record record;
    // Each record is a UTF-16LE name, a zero unit, an 8-byte size and the data; a record whose
    // name is empty, just the zero unit, is the end marker.
    while (at + 2 <= stream.size() && unit_at(at) != 0) {
      record.name.push_back(unit_at(at));
      at += 2;
    }
    if (at + 2 > stream.size()) {
      ADD_FAILURE() << "archive ends inside a name";
      return decoded;
    }
    at += 2;
    if (record.name.empty()) break;
    if (at + 8 > stream.size()) {
      ADD_FAILURE() << "archive ends inside a size";
      return decoded;
    }
    std::uint64_t size = le_get(reinterpret_cast<const unsigned char *>(stream.data()) + at, 8);
    at += 8;
    // Compared against the bytes remaining, not as at + size, so a huge size cannot wrap around
    // and pass.
    if (size > stream.size() - at) {
      ADD_FAILURE() << "archive ends inside data";
      return decoded;
    }
    record.data = stream.substr(at, size);
    at += size;
    decoded.records.push_back(std::move(record));
  }
  EXPECT_EQ(at, stream.size()) << "bytes after the end marker";
  return decoded;
}

// mkdtemp makes a fresh, uniquely named folder per test; if it fails, the ASSERT stops SetUp.
void scratch_test::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "stowaway-pack-test.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
}

// The error_code overload keeps a failed removal from throwing out of TearDown.
void scratch_test::TearDown() {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

std::string runtime_dir() { return TEST_RUNTIME; }

// Fails once, naming the first runtime file that is not a regular file, and returns false so the
// calling test can stop early.
bool runtime_ready() {
  for (const char *file : runtime_file_names)
    if (!fs::is_regular_file(fs::path(TEST_RUNTIME) / file)) {
      ADD_FAILURE() << "the launcher runtime is not built: " << TEST_RUNTIME << "/" << file
                    << " is missing; build the Windows side first (./stowaway build)";
      return false;
    }
  return true;
}

namespace {

// Overwrites bytes already in place and never grows the string, so the caller must have sized it
// to at least at + width.
void le_at(std::string &bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

}  // namespace

// Builds a minimal PE32+ image with one section holding the import, delay-import and export tables
// and their names. Each list is repeated spec.copies times in the tables, while each name is
// stored once and entries cycle through the stored names by index.
std::string pe_build(const pe_spec &spec) {
  // Headers in the first 0x200 bytes; the section at RVA 0x1000, file offset 0x200.
  constexpr std::uint32_t section_rva = 0x1000, section_offset = 0x200;
  std::string section;
  auto put_text = [&](const std::string &text) {
    std::uint32_t rva = section_rva + static_cast<std::uint32_t>(section.size());
    section += text;
    section.push_back('\0');
    return rva;
  };
  // Tables first, with room for their terminators; names behind them, each once.
  const std::size_t copies = spec.copies;
  const std::size_t imports = spec.imports.size() * copies, delay_imports = spec.delay_imports.size() * copies,
                    exports = spec.exports.size() * copies;
  // Import descriptors take 20 bytes and delay descriptors 32, each table with one zeroed
  // terminator; the export directory takes 40, then 4 bytes per name pointer. Two imports and one
  // export, copies 1, give delay_at 60, export_at 92, names_at 132 and texts_at 136.
  std::size_t imports_at = 0, delay_at = imports_at + 20 * (imports + 1);
  std::size_t export_at = delay_at + 32 * (delay_imports + 1);
  std::size_t names_at = export_at + 40, texts_at = names_at + 4 * exports;
  // Zero-filling the table area leaves every terminator and unused field at 0.
  section.assign(texts_at, '\0');
  auto put_texts = [&](const std::vector<std::string> &texts) {
    std::vector<std::uint32_t> rvas;
    for (const std::string &text : texts) rvas.push_back(put_text(text));
    return rvas;
  };
  const std::vector<std::uint32_t> import_names = put_texts(spec.imports),
                                   delay_names = put_texts(spec.delay_imports), export_names = put_texts(spec.exports);
  for (std::size_t i = 0; i < imports; ++i) {
    // Offset 12 of an import descriptor holds the name's RVA and offset 16 the FirstThunk.
    le_at(section, imports_at + 20 * i + 12, import_names[i % import_names.size()], 4);
    le_at(section, imports_at + 20 * i + 16, section_rva, 4);  // FirstThunk: anything but 0
  }
  for (std::size_t i = 0; i < delay_imports; ++i) {
    le_at(section, delay_at + 32 * i, 1, 4);  // attributes: RVAs
    le_at(section, delay_at + 32 * i + 4, delay_names[i % delay_names.size()], 4);
  }
  // Offset 24 of the export directory is the number of names and offset 32 the RVA of the name
  // pointer table.
  le_at(section, export_at + 24, exports, 4);
  le_at(section, export_at + 32, section_rva + names_at, 4);
  for (std::size_t i = 0; i < exports; ++i) le_at(section, names_at + 4 * i, export_names[i % export_names.size()], 4);
  std::size_t virtual_size = section.size();
  // Rounds the raw size up to the 0x200 file alignment: 136 bytes become 512.
  section.resize((section.size() + 0x1FF) / 0x200 * 0x200, '\0');

  std::string image(section_offset, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // PE signature at 0x40, a 20-byte COFF header, then the 240-byte PE32+ optional header with 16
  // data directories, so the section table starts at 0x148.
  const std::size_t pe = 0x40, coff = pe + 4, optional = coff + 20, table = optional + 240;
  le_at(image, 0x3C, pe, 4);
  image.replace(pe, 4, std::string("PE\0\0", 4));
  le_at(image, coff, spec.machine, 2);
  le_at(image, coff + 2, 1, 2);               // one section
  le_at(image, coff + 16, 240, 2);            // optional header size
  // 0x22 marks an executable, large-address-aware image; 0x2000 adds the DLL flag.
  le_at(image, coff + 18, 0x22 | (spec.dll ? 0x2000 : 0), 2);
  le_at(image, optional, 0x20B, 2);           // PE32+
  le_at(image, optional + 24, 0x140000000ull, 8);
  le_at(image, optional + 32, 0x1000, 4);     // section alignment
  le_at(image, optional + 36, 0x200, 4);      // file alignment
  le_at(image, optional + 56, section_rva + 0x1000, 4);  // image size
  le_at(image, optional + 60, section_offset, 4);        // headers size
  le_at(image, optional + 68, spec.subsystem, 2);
  le_at(image, optional + 108, 16, 4);        // data directories
  // Data directories start 112 bytes into the optional header, 8 bytes each: index 0 is exports, 1
  // imports, 13 delay imports.
  auto directory = [&](int index, std::size_t at, std::size_t size) {
    le_at(image, optional + 112 + 8 * static_cast<std::size_t>(index), section_rva + at, 4);
    le_at(image, optional + 112 + 8 * static_cast<std::size_t>(index) + 4, size, 4);
  };
  if (exports > 0) directory(0, export_at, 40);
  if (imports > 0) directory(1, imports_at, 20 * (imports + 1));
  if (delay_imports > 0) directory(13, delay_at, 32 * (delay_imports + 1));
  image.replace(table, 8, std::string(".rdata\0\0", 8));
  le_at(image, table + 8, virtual_size, 4);
  le_at(image, table + 12, section_rva, 4);
  le_at(image, table + 16, section.size(), 4);
  le_at(image, table + 20, section_offset, 4);
  return image + section;
}

// KERNEL32.dll always comes first, then the given imports, with one export named run_code.
std::string pe_main_library(std::vector<std::string> imports) {
  pe_spec spec;
  spec.imports = {"KERNEL32.dll"};
  spec.imports.insert(spec.imports.end(), imports.begin(), imports.end());
  spec.exports = {"run_code"};
  return pe_build(spec);
}

fs::path pe_fixture(const std::string &name) { return fs::path(TEST_PE_FIXTURES) / name; }

// Writes an icon directory header (reserved, type, count) and one 16-byte entry per image; count
// is taken as given rather than from images, and total only pads with zeros, never truncating.
std::string icon_bytes(std::uint16_t type, std::uint16_t count,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>> &images, std::size_t total) {
  std::string bytes;
  auto le = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  le(0, 2);
  le(type, 2);
  le(count, 2);
  for (const auto &[size, offset] : images) {
    le(0x00001010, 4);  // 16 x 16, no palette, reserved 0
    le(0x00200001, 4);  // one plane, 32 bits
    le(size, 4);
    le(offset, 4);
  }
  bytes.resize(std::max(bytes.size(), total), '\0');
  return bytes;
}

