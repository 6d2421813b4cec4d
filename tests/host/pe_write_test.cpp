// The image writer: prebuilt images that the test build links (tests/host/CMakeLists.txt,
// pe_write_fixtures/) are completed with payload contents of several sizes and a stand-in
// resource section, then read back by the toolchain's objdump and by osslsigncode, run under
// Wine, and signed; damaged and foreign prebuilt images are refused with one line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/payload_section.h"
#include "pack/error.h"
#include "pack/pe_write.h"
#include "tests/host/support.h"

namespace {

std::vector<unsigned char> prebuilt_bytes(const std::string &name) { return file_read(fs::path(TEST_PREBUILT) / name); }

pack::pe_prebuilt prebuilt(const std::string &name = "prebuilt.exe") {
  return pack::pe_prebuilt_read(prebuilt_bytes(name), name);
}

std::uint32_t get(const std::vector<unsigned char> &bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

void put(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<unsigned char>(value >> (8 * i));
}

std::string hex(std::uint64_t value, int digits, bool upper = false) {
  char text[24];
  std::snprintf(text, sizeof text, upper ? "%0*llX" : "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Where the fields of an image's headers lie, read from the PE format's definition.
struct layout {
  std::size_t file_header, optional, table;
  std::size_t section_count;
  explicit layout(const std::vector<unsigned char> &bytes) {
    file_header = get(bytes, 0x3C, 4) + 4;
    optional = file_header + 20;
    table = optional + get(bytes, file_header + 16, 2);
    section_count = get(bytes, file_header + 2, 2);
  }
  std::size_t directory(int index) const { return optional + 112 + 8 * static_cast<std::size_t>(index); }
  std::size_t checksum() const { return optional + 64; }
  std::size_t table_end() const { return table + 40 * section_count; }
  // The header of the section with this name.
  std::size_t section(const std::vector<unsigned char> &bytes, const std::string &name) const {
    for (std::size_t i = 0; i < section_count; ++i) {
      const char *at = reinterpret_cast<const char *>(&bytes.at(table + 40 * i));
      if (std::string(at, strnlen(at, 8)) == name) return table + 40 * i;
    }
    throw std::runtime_error("no section " + name);
  }
};

// The resource section's stand-in, laid out as a real one: type, name and language directories
// leading to RCDATA resource 1, whose data entry holds the text's RVA (so the bytes depend on
// where the section is placed).
std::string resources_stand_in(std::uint32_t rva, const std::string &text) {
  std::vector<unsigned char> bytes(0x58);
  put(bytes, 0x0E, 1, 2);   // the types: one with an id
  put(bytes, 0x10, 10, 4);  // RT_RCDATA
  put(bytes, 0x14, 0x80000018, 4);
  put(bytes, 0x18 + 0x0E, 1, 2);  // its names: id 1
  put(bytes, 0x28, 1, 4);
  put(bytes, 0x2C, 0x80000030, 4);
  put(bytes, 0x30 + 0x0E, 1, 2);  // its languages: US English, a data entry
  put(bytes, 0x40, 0x409, 4);
  put(bytes, 0x44, 0x48, 4);
  put(bytes, 0x48, rva + 0x58, 4);
  put(bytes, 0x4C, static_cast<std::uint32_t>(text.size()), 4);
  return std::string(bytes.begin(), bytes.end()) + text;
}

const std::string resource_text = "the stand-in resource";

// The completed image, and the RVA the resource section was made for.
struct completed {
  std::string bytes;
  std::uint32_t resource_rva = 0;
};
// The contents go in pieces of odd sizes, their first bytes as zeros that finish writes over,
// as the packer streams a payload whose head it learns last.
completed complete(const pack::pe_prebuilt &image, const std::string &payload) {
  completed result;
  pack::pe_launcher_stream launcher(
      image, [&](const void *data, std::size_t size) { result.bytes.append(static_cast<const char *>(data), size); });
  const std::string head = payload.substr(0, 24);
  const std::string zeros(head.size(), '\0');
  launcher.contents(zeros.data(), zeros.size());
  for (std::size_t at = head.size(); at < payload.size(); at += 999)
    launcher.contents(payload.data() + at, std::min<std::size_t>(999, payload.size() - at));
  launcher.finish(
      head,
      [&](std::uint32_t rva) {
        result.resource_rva = rva;
        return resources_stand_in(rva, resource_text);
      },
      [&](std::uint64_t offset, const void *data, std::size_t size) {
        ASSERT_LE(offset + size, result.bytes.size());
        result.bytes.replace(offset, size, static_cast<const char *>(data), size);
      });
  return result;
}

// Payload section contents: the magic, then bytes of a pattern.
std::string contents(std::size_t size, unsigned seed) {
  std::string bytes = bytes_pattern(size, seed);
  bytes.replace(0, std::min<std::size_t>(size, PAYLOAD_SECTION_MAGIC_SIZE),
                reinterpret_cast<const char *>(PAYLOAD_SECTION_MAGIC),
                std::min<std::size_t>(size, PAYLOAD_SECTION_MAGIC_SIZE));
  return bytes;
}

// The image checksum from its definition: 16-bit little-endian words (an odd last byte padded
// with zero) added with the carry folded back at each step, the checksum field counted as zero,
// plus the file's length.
std::uint32_t checksum_reference(const std::string &image) {
  std::vector<unsigned char> bytes(image.begin(), image.end());
  put(bytes, layout(bytes).checksum(), 0, 4);
  if (bytes.size() % 2) bytes.push_back(0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i] | bytes[i + 1] << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(image.size());
}

std::uint32_t checksum_stored(const std::string &image) {
  std::vector<unsigned char> bytes(image.begin(), image.end());
  return get(bytes, layout(bytes).checksum(), 4);
}

// A key and a self-signed code-signing certificate, made once for the whole run.
const fs::path &signing_identity() {
  static const fs::path dir = [] {
    fs::path made = fs::path(TEST_WINE_WORK) / "identity";
    fs::remove_all(made);
    fs::create_directories(made);
    run_result result = program_run({TEST_OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                     "-subj", "/CN=Stowaway image writer test", "-addext",
                                     "extendedKeyUsage=codeSigning", "-keyout", "key.pem", "-out", "cert.pem"},
                                    made);
    EXPECT_EQ(result.code, 0) << result.err;
    return made;
  }();
  return dir;
}

run_result sign(const fs::path &in, const fs::path &out) {
  const fs::path &identity = signing_identity();
  return program_run({TEST_OSSLSIGNCODE, "sign", "-certs", (identity / "cert.pem").string(), "-key",
                      (identity / "key.pem").string(), "-n", "Stowaway image writer test", "-in", in.string(), "-out",
                      out.string()});
}

// Each test's own folder inside the build tree (under out/, where scripts/wine-run runs
// programs), fresh at the start and removed at the end.
class pe_write : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(TEST_WINE_WORK) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  // Runs an image of this folder under Wine with arguments. Once in CI, a run of a good image
  // ended with status 1 and no output at all, which repeated runs here could not bring back:
  // Wine's process had ended before the image ran (the reader prints a line on every run, and
  // an image that cannot load ends with the status that says why, not 1). Such a run is made
  // once more, and says so; a second one fails the test.
  run_result wine(const std::string &exe, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {TEST_WINE_RUN, "./" + exe};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result run = program_run(argv, dir);
    if (run.code == 1 && run.out.empty() && run.err.empty()) {
      std::printf("%s: Wine ended with status 1 before the image ran; once more\n", exe.c_str());
      run = program_run(argv, dir);
    }
    return run;
  }
  fs::path dir;
};

TEST_F(pe_write, completed_images_read_back_and_run) {
  struct {
    const char *what;
    std::size_t size;
  } cases[] = {
      {"empty", 0},
      {"one byte", 1},
      {"the header and a few bytes", PAYLOAD_SECTION_HEADER_SIZE + 5},
      {"two pages exactly", 2 * 4096},
      {"several MB", 5 * 1024 * 1024 + 77},
  };
  unsigned seed = 0;
  // The image as the launcher's build links it (file alignment 512), and one whose sections
  // all start on a page in the file already.
  for (const char *prebuilt_name : {"prebuilt.exe", "prebuilt-paged.exe"}) {
    SCOPED_TRACE(prebuilt_name);
    const pack::pe_prebuilt image = prebuilt(prebuilt_name);
    const std::uint32_t payload_rva = image.payload_rva;
    const std::vector<unsigned char> prebuilt_image = prebuilt_bytes(prebuilt_name);
    const std::uint32_t prebuilt_initialized = get(prebuilt_image, layout(prebuilt_image).optional + 8, 4);
    const std::size_t file_alignment = image.file_alignment;
    ASSERT_EQ(file_alignment, std::string(prebuilt_name) == "prebuilt.exe" ? 0x200u : 0x1000u);
    auto file_aligned = [&](std::size_t size) { return (size + file_alignment - 1) / file_alignment * file_alignment; };
    // The payload section's data starts on a page, where Wine maps it from the file; the
    // sections before it stay where the link put them.
    const std::size_t data_offset = (image.payload_offset + 0xFFF) / 0x1000 * 0x1000;
    EXPECT_EQ(pack::pe_payload_data_offset(image), data_offset);
    if (file_alignment == 0x1000) EXPECT_EQ(data_offset, image.payload_offset);
    else EXPECT_NE(data_offset, image.payload_offset) << "the fixture does not show the move to a page";

    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string payload = contents(c.size, ++seed);
      const completed done = complete(image, payload);
      const std::string exe = "case" + std::to_string(seed) + ".exe";
      file_put(dir / exe, done.bytes);
      const std::vector<unsigned char> done_bytes(done.bytes.begin(), done.bytes.end());
      EXPECT_TRUE(std::all_of(done_bytes.begin() + static_cast<std::ptrdiff_t>(image.payload_offset),
                              done_bytes.begin() + static_cast<std::ptrdiff_t>(data_offset),
                              [](unsigned char b) { return b == 0; }));

      // The payload section's data fills whole file-alignment units; in memory it takes whole
      // pages, and an empty one keeps its page of addresses. The resource section follows.
      const std::size_t payload_raw = file_aligned(c.size), payload_pages = (c.size + 0xFFF) / 0x1000 * 0x1000;
      const std::uint32_t resource_rva =
          static_cast<std::uint32_t>(payload_rva + std::max<std::size_t>(payload_pages, 0x1000));
      EXPECT_EQ(done.resource_rva, resource_rva);
      const std::size_t resource_size = resources_stand_in(0, resource_text).size();
      const std::size_t resource_offset = data_offset + payload_raw;
      EXPECT_EQ(done.bytes.size(), resource_offset + file_aligned(resource_size));

      run_result headers = program_run({TEST_OBJDUMP, "-p", "-h", (dir / exe).string()});
      EXPECT_EQ(headers.code, 0);
      EXPECT_EQ(headers.err, "");
      auto shows = [&](const std::string &line) {
        EXPECT_NE(headers.out.find(line), std::string::npos) << "no line \"" << line << "\" in\n" << headers.out;
      };
      shows("Entry 2 " + hex(resource_rva, 16) + " " + hex(resource_size, 8) + " Resource Directory [.rsrc]");
      shows("SizeOfImage\t\t" + hex(resource_rva + 0x1000, 8));
      shows("SizeOfInitializedData\t" +
            hex(prebuilt_initialized - image.payload_raw_size + payload_raw + file_aligned(resource_size), 16));
      shows(".payload      " + hex(c.size, 8) + "  " + hex(0x140000000ull + payload_rva, 16) + "  " +
            hex(0x140000000ull + payload_rva, 16) + "  " + hex(data_offset, 8));
      shows(".rsrc         " + hex(resource_size, 8) + "  " + hex(0x140000000ull + resource_rva, 16) + "  " +
            hex(0x140000000ull + resource_rva, 16) + "  " + hex(resource_offset, 8));
      // objdump walks the resource tree down to the data, which lies where the RVA says.
      shows("Leaf: Addr: 0x" + hex(resource_rva + 0x58, 6) + ", Size: 0x" + hex(resource_text.size(), 6) + ",");

      EXPECT_EQ(checksum_stored(done.bytes), checksum_reference(done.bytes));
      run_result verify = program_run({TEST_OSSLSIGNCODE, "verify", "-in", (dir / exe).string()});
      EXPECT_NE(verify.out.find("PE checksum   : " + hex(checksum_reference(done.bytes), 8, true)), std::string::npos)
          << verify.out;
      EXPECT_EQ(verify.out.find("invalid PE checksum"), std::string::npos) << verify.out;

      // The program reads its payload section: the first, middle and last byte of the contents,
      // and the byte behind them (zeros, not what the prebuilt section held, nor the resources
      // that follow in the file) where the section's page has one.
      std::vector<std::string> offsets;
      std::string expected;
      if (c.size > 0) {
        for (std::size_t at : {std::size_t{0}, c.size / 2, c.size - 1}) {
          offsets.push_back(std::to_string(at));
          expected += (expected.empty() ? "" : " ") + hex(static_cast<unsigned char>(payload[at]), 2);
        }
      }
      if (c.size % 0x1000 != 0 || c.size == 0) {
        offsets.push_back(std::to_string(c.size));
        expected += expected.empty() ? "00" : " 00";
      }
      run_result run = wine(exe, offsets);
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.out, expected + "\r\nresource: " + resource_text + "\r\n");
    }
  }
}

TEST_F(pe_write, a_completed_image_signs_verifies_and_runs_signed) {
  const std::string payload = contents(70000, 9);
  file_put(dir / "unsigned.exe", complete(prebuilt(), payload).bytes);
  run_result signing = sign(dir / "unsigned.exe", dir / "signed.exe");
  ASSERT_EQ(signing.code, 0) << signing.out << signing.err;
  run_result verify = program_run({TEST_OSSLSIGNCODE, "verify", "-CAfile", (signing_identity() / "cert.pem").string(),
                                   "-in", (dir / "signed.exe").string()});
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("Signature verification: ok"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.out.find("invalid PE checksum"), std::string::npos) << verify.out;
  run_result run = wine("signed.exe", {"7", "69999"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, hex(static_cast<unsigned char>(payload[7]), 2) + " " +
                         hex(static_cast<unsigned char>(payload[69999]), 2) + "\r\nresource: " + resource_text +
                         "\r\n");
}

TEST_F(pe_write, the_same_inputs_give_the_same_bytes) {
  const std::string payload = contents(12345, 3);
  const completed first = complete(prebuilt(), payload), second = complete(prebuilt(), payload);
  EXPECT_EQ(first.bytes, second.bytes);
  // And they are not the same whatever the inputs: the contents are in them.
  EXPECT_NE(complete(prebuilt(), contents(12345, 4)).bytes, first.bytes);
}

// A refusal: the one line the read gave, and nothing was written.
std::string refusal(std::vector<unsigned char> bytes) {
  std::string written;
  try {
    pack::pe_prebuilt image = pack::pe_prebuilt_read(std::move(bytes), "prebuilt.exe");
    pack::pe_launcher_stream launcher(
        image, [&](const void *data, std::size_t size) { written.append(static_cast<const char *>(data), size); });
    launcher.finish(
        "", [](std::uint32_t rva) { return resources_stand_in(rva, "x"); },
        [&](std::uint64_t offset, const void *data, std::size_t size) { written.replace(offset, size, static_cast<const char *>(data), size); });
  } catch (const pack::pack_error &error) {
    EXPECT_EQ(written, "");
    return error.what();
  }
  return "(completed: " + std::to_string(written.size()) + " bytes)";
}

TEST_F(pe_write, damaged_or_foreign_prebuilt_images_are_refused) {
  const std::vector<unsigned char> good = prebuilt_bytes("prebuilt.exe");
  ASSERT_EQ(refusal(good).rfind("(completed", 0), 0u) << refusal(good);
  const layout l(good);
  const std::size_t text = l.section(good, ".text"), rdata = l.section(good, ".rdata");
  const std::size_t reloc = l.section(good, ".reloc"), payload = l.section(good, ".payload");
  auto changed = [&](std::initializer_list<std::tuple<std::size_t, std::uint32_t, int>> patches) {
    std::vector<unsigned char> bytes = good;
    for (const auto &[at, value, width] : patches) put(bytes, at, value, width);
    return bytes;
  };
  auto cut = [&](std::size_t size) {
    return std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
  };
  std::vector<unsigned char> trailing = good;
  trailing.insert(trailing.end(), 16, 0);
  ASSERT_EQ(sign(fs::path(TEST_PREBUILT) / "prebuilt.exe", dir / "signed.exe").code, 0);
  // The first block of base relocations, moved to the payload section's page.
  const std::size_t first_block = get(good, reloc + 20, 4) + (get(good, l.directory(5), 4) - get(good, reloc + 12, 4));

  struct {
    const char *what;
    std::vector<unsigned char> bytes;
    std::string problem;
  } cases[] = {
      {"empty", {}, "it ends inside its headers"},
      {"not MZ", changed({{0, 'X', 1}}), "it is no PE image (it does not start with \"MZ\")"},
      {"cut in the headers", cut(l.optional + 100), "it ends inside its headers"},
      {"cut in the section table", cut(l.table + 40 * 3 + 4), "it ends inside its section table"},
      {"cut in a section's data", cut(get(good, rdata + 20, 4) + 16), "it ends inside the data of its section .rdata"},
      {"x86", changed({{l.file_header, 0x14C, 2}}), "it is no x86-64 image (x86)"},
      {"ARM64", changed({{l.file_header, 0xAA64, 2}}), "it is no x86-64 image (machine 0xaa64)"},
      {"PE32", changed({{l.optional, 0x10B, 2}}), "it is no PE32+ image"},
      {"a DLL", prebuilt_bytes("prebuilt.dll"), "it is a DLL, not a program"},
      {"linked without the payload section last", prebuilt_bytes("unplaced.exe"),
       "its last section is .reloc, not .payload"},
      {"the payload section renamed", changed({{payload + 1, 'P', 1}}), "its last section is .Payload, not .payload"},
      {"no magic", changed({{get(good, payload + 20, 4), 's', 1}}),
       "its .payload section does not start with the payload section's magic"},
      {"a resource directory", changed({{l.directory(2), get(good, rdata + 12, 4), 4}, {l.directory(2) + 4, 0x20, 4}}),
       "it has a resource directory (the packer writes the resources)"},
      {"a certificate table", file_read(dir / "signed.exe"),
       "it has a certificate table (a signed image cannot be completed; sign the finished launcher)"},
      {"first section's data right behind the table",
       changed({{text + 20, static_cast<std::uint32_t>(l.table_end()), 4},
                {l.optional + 60, static_cast<std::uint32_t>(l.table_end()), 4}}),
       "its headers have no room for one more section header"},
      {"something behind the table", changed({{l.table_end() + 39, 1, 1}}),
       "its headers have no room for one more section header"},
      {"headers overlapping the first section's data",
       changed({{text + 20, static_cast<std::uint32_t>(l.table_end()), 4}}),
       "its headers overlap its first section's data"},
      {"sections overlapping in memory", changed({{rdata + 12, get(good, rdata + 12, 4) - 0x1000, 4}}),
       "its section .rdata does not follow the one before it in memory, aligned"},
      {"sections overlapping in the file", changed({{rdata + 20, get(good, rdata + 20, 4) - 0x200, 4}}),
       "its section .rdata does not follow the one before it in the file"},
      {"section alignment no power of two", changed({{l.optional + 32, 0x1800, 4}}),
       "its section alignment (0x1800) or file alignment (0x200) is no power of two"},
      {"file alignment above section alignment", changed({{l.optional + 36, 0x2000, 4}}),
       "its file alignment (0x2000) does not divide its section alignment (0x1000)"},
      {"bytes behind the payload section", trailing, "it has 16 bytes behind its last section"},
      {"a directory reaching the payload section",
       changed({{l.directory(6), get(good, payload + 12, 4), 4}, {l.directory(6) + 4, 28, 4}}),
       "its data directory 6 reaches into its .payload section"},
      {"a base relocation in the payload section", changed({{first_block, get(good, payload + 12, 4), 4}}),
       "a base relocation lies in its .payload section"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.bytes), "prebuilt.exe: " + c.problem);
  }
}

}  // namespace
