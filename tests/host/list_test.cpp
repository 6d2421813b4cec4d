// --list reads a payload back: its entries for a good payload, a clear error and no crash for a
// damaged one.
#include <zstd.h>

#include "pack/format.h"
#include "tests/host/support.h"

namespace {

namespace format = pack::format;

class list_test : public scratch_test {
 protected:
  run_result list(const std::vector<unsigned char> &bytes) {
    std::string text(bytes.begin(), bytes.end());
    file_put(dir / "payload.bin", text);
    return pack_run({"--list", (dir / "payload.bin").string()});
  }
};

TEST_F(list_test, good_payload_lists_entries_and_totals) {
  file_put(dir / "app" / "main.dll", "12345");
  file_put(dir / "app" / "sub" / "\xc3\xa9.txt", "");
  file_put(dir / "app" / "a.bin", bytes_pattern(70000, 3));
  run_result packed = pack_run({(dir / "app").string(), "--payload-out", (dir / "p.bin").string()});
  ASSERT_EQ(packed.code, 0) << packed.err;
  std::vector<unsigned char> payload = file_read(dir / "p.bin");
  decoded_payload decoded = payload_decode(payload);

  run_result r = pack_run({"--list", (dir / "p.bin").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::uint64_t stream = 2 * 9 + 8 + 5 + 2 * 6 + 8 + 70000 + 2 * 10 + 8 + 0 + 2;
  EXPECT_EQ(r.out, "5 main.dll\n70000 a.bin\n0 sub\\\xc3\xa9.txt\n"
                   "3 entries, 70005 bytes of data, archive stream " + std::to_string(stream) +
                       " bytes, frame " + std::to_string(decoded.frame_size) + " bytes, payload " +
                       std::to_string(payload.size()) + " bytes\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(list_test, damaged_payloads_are_reported) {
  const std::string good = record_bytes(u"main.dll", "main") + record_bytes(u"b.txt", bytes_pattern(5000, 1)) +
                           std::string(2, '\0');
  std::vector<unsigned char> payload = payload_from_stream(good);
  std::vector<unsigned char> truncated(payload.begin(), payload.begin() + payload.size() / 2);
  std::vector<unsigned char> bad_header = payload;
  bad_header[2] = 'X';
  std::vector<unsigned char> bad_trailer = payload;
  bad_trailer.back() ^= 1;
  // A payload with at least one fill byte, which is then made non-zero.
  std::vector<unsigned char> bad_fill;
  for (std::size_t extra = 0; bad_fill.empty(); ++extra) {
    std::string stream = record_bytes(u"main.dll", bytes_pattern(100 + extra, 4)) + std::string(2, '\0');
    std::vector<unsigned char> candidate = payload_from_stream(stream);
    std::size_t fill_at = 3 + ZSTD_findFrameCompressedSize(candidate.data() + 3, candidate.size() - 3);
    if (fill_at == candidate.size() - 8) continue;
    candidate[fill_at] = 1;
    bad_fill = candidate;
  }
  std::vector<unsigned char> garbage(4000);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(bytes_pattern(4000, 9)[i]);
  // Stored data changed under a content checksum.
  std::vector<unsigned char> corrupt = payload_from_stream(good, true);
  corrupt[corrupt.size() / 2] ^= 0x55;

  struct {
    const char *what;
    std::vector<unsigned char> bytes;
    std::string message;
  } cases[] = {
      {"truncated", truncated, "the frame is truncated"},
      {"bad header", bad_header, "no payload found"},
      {"garbage", garbage, "no payload found"},
      {"empty file", {}, "no payload found"},
      {"corrupted frame", corrupt, "checksum"},
      {"fill not zero", bad_fill, "fill behind the frame is not zero"},
      {"trailer not its own offset", bad_trailer, "trailer does not hold its own offset"},
      {"trailer cut short", std::vector<unsigned char>(payload.begin(), payload.end() - 3),
       "payload trailer is missing"},
      {"size past the stream end", payload_from_stream(record_bytes(u"main.dll", "main").substr(0, 18 + 8 + 2)),
       "ends inside the data of an entry"},
      {"name past the stream end", payload_from_stream(utf16le(u"main.d")), "ends inside a name"},
      {"missing end marker", payload_from_stream(record_bytes(u"main.dll", "main")), "ends inside a name"},
      {"bytes after the end marker", payload_from_stream(good + "x"), "bytes follow the archive's end marker"},
      {"name of 1024 units",
       payload_from_stream(record_bytes(std::u16string(1024, u'n'), "") + std::string(2, '\0')),
       "name longer than 1023 units"},
      {"no entries", payload_from_stream(std::string(2, '\0')), "holds no entries"},
      {"window above 2^27", payload_from_stream(good, false, format::window_log_max + 1),
       "the frame's window is larger than 2^27 bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = list(c.bytes);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("stowaway-pack: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Sanity of the fixture: the unchanged payload lists fine.
  EXPECT_EQ(list(payload).code, 0);
}

TEST_F(list_test, directory_is_named_as_one) {
  run_result r = pack_run({"--list", dir.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "stowaway-pack: error: --list \"" + dir.string() +
                       "\" is a directory; give a launcher executable or a payload file\n");
}

// A name the launcher would refuse (here one leaving the run directory, as only a crafted
// payload has) is shown as it is, and the payload is called unsafe.
TEST_F(list_test, unsafe_names_are_shown_and_the_payload_called_unsafe) {
  const std::string stream = record_bytes(u"main.dll", "main") + record_bytes(u"..\\x", "out") +
                             record_bytes(u"COM\u00b9", "") + std::string(2, '\0');
  std::vector<unsigned char> payload = payload_from_stream(stream);
  run_result r = list(payload);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find(" entries")), "4 main.dll\n3 ..\\x\n0 COM\xc2\xb9\n3");
  EXPECT_EQ(r.err, "stowaway-pack: error: the payload is unsafe: entry 2 \"..\\x\" has a '.' or '..' "
                   "component; the launcher refuses it\n");
}

// A name holding control characters (only a crafted payload has one; the launcher refuses it)
// is listed on its own line, each of them as \xNN, and so is the refusal naming it.
TEST_F(list_test, names_with_control_characters_are_listed_escaped_one_a_line) {
  const std::string stream = record_bytes(u"main.dll", "main") + record_bytes(u"a\nb.txt", "ab") +
                             record_bytes(u"tab\there\u0085", "") + std::string(2, '\0');
  run_result r = list(payload_from_stream(stream));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("3 entries")), "4 main.dll\n2 a\\x0ab.txt\n0 tab\\x09here\\x85\n");
  EXPECT_EQ(r.err, "stowaway-pack: error: the payload is unsafe: entry 2 \"a\\x0ab.txt\" contains a control "
                   "character; the launcher refuses it\n");
}

// What a launcher's packed modules import is read from their images: a DLL name holding a
// newline is listed escaped, on the module's one line. The payload is linked as it is, so that
// the checks that would refuse the import do not run.
TEST_F(list_test, imports_with_control_characters_are_listed_escaped) {
  ASSERT_TRUE(runtime_ready());
  const std::string stream =
      record_bytes(u"main.dll", pe_main_library({"bad\nname.dll", "tab\t.dll"})) + std::string(2, '\0');
  std::vector<unsigned char> payload = payload_from_stream(stream, true);
  file_put(dir / "p.bin", std::string(payload.begin(), payload.end()));
  run_result packed = pack_run({"--link-payload", (dir / "p.bin").string(), "-o", (dir / "x.exe").string(),
                                "--runtime", runtime_dir()});
  ASSERT_EQ(packed.code, 0) << packed.err;
  run_result r = pack_run({"--list", (dir / "x.exe").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nimports from outside the payload:\n  main.dll: KERNEL32.dll, bad\\x0aname.dll (not a system "
                       "DLL), tab\\x09.dll (not a system DLL)\n"),
            std::string::npos)
      << r.out;
}

// A payload of count records of size bytes each, every one "MZ" and zeros (like a program to
// --list, which keeps a module's bytes for its imports), compressed as it is fed so that the
// test never holds the records themselves.
std::vector<unsigned char> payload_of_images(std::size_t count, std::size_t size) {
  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  std::vector<unsigned char> payload(format::header, format::header + format::header_size);
  std::vector<unsigned char> out(ZSTD_CStreamOutSize());
  auto feed = [&](const std::string &bytes, ZSTD_EndDirective end) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    for (bool done = false; !done;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      std::size_t left = ZSTD_compressStream2(cctx, &o, &in, end);
      ASSERT_FALSE(ZSTD_isError(left));
      payload.insert(payload.end(), out.data(), out.data() + o.pos);
      done = end == ZSTD_e_end ? left == 0 : in.pos == in.size;
    }
  };
  const std::string zeros(1 << 20, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    feed(pack::format::record_head(u"m" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".dll", size) + "MZ",
         ZSTD_e_continue);
    for (std::size_t left = size - 2; left > 0; left -= std::min(left, zeros.size()))
      feed(zeros.substr(0, std::min(left, zeros.size())), ZSTD_e_continue);
  }
  feed(std::string(2, '\0'), ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  const std::uint64_t frame_size = payload.size() - format::header_size;
  payload.resize(format::trailer_offset(frame_size), 0);
  for (int i = 0; i < 8; ++i) payload.push_back(static_cast<unsigned char>(format::trailer_offset(frame_size) >> (8 * i)));
  return payload;
}

// Eight programs of 64 MiB each ("MZ" and zeros, 16 KB compressed): --list held every one whole
// (2.1 GB for eight of 256 MiB). It holds none of a payload file's, and one at a time of a
// launcher's, whose imports it shows: the file, one module and 64 MiB besides.
TEST_F(list_test, memory_holds_at_most_one_packed_module) {
  if (address_sanitizer_built) GTEST_SKIP() << "the memory limit is tried without AddressSanitizer";
  if (!runtime_ready()) return;
  constexpr std::size_t mib = std::size_t{1} << 20, module_size = 64 * mib, count = 8;
  const std::vector<unsigned char> payload = payload_of_images(count, module_size);
  const fs::path payload_file = dir / "images.payload", launcher = dir / "images.exe";
  file_put(payload_file, std::string(payload.begin(), payload.end()));
  run_result linked = pack_run({"--link-payload", payload_file.string(), "-o", launcher.string(), "--runtime",
                                runtime_dir()});
  ASSERT_EQ(linked.code, 0) << linked.err;
  struct {
    fs::path file;
    std::size_t modules_held;
  } cases[] = {{payload_file, 0}, {launcher, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    run_result r = pack_run_within(fs::file_size(c.file) + c.modules_held * module_size + 64 * mib,
                                   {"--list", c.file.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("8 entries, " + std::to_string(count * module_size) + " bytes of data"), std::string::npos)
        << r.out;
    if (c.modules_held > 0) {
      EXPECT_NE(r.out.find("  m7.dll: (cannot be read: "), std::string::npos) << r.out;
    }
  }
}

}  // namespace
