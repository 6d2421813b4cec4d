// --extract writes the packed files back out: byte for byte into a new folder, or, for any
// payload the launcher would refuse, nothing at all. Names that clash on Windows are refused by
// --list and --extract alike.
#include <algorithm>
#include <map>
#include <zstd.h>

#include "tests/host/support.h"

namespace {

// Every file below root, by its path relative to root, with its bytes; a folder without files
// is listed with a trailing slash, so that a tree with an extra empty folder differs too.
std::map<std::string, std::string> tree_read(const fs::path &root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry &item : fs::recursive_directory_iterator(root)) {
    std::string relative = item.path().lexically_relative(root).generic_u8string();
    if (item.is_directory()) {
      if (fs::is_empty(item.path())) tree[relative + "/"] = "";
    } else {
      std::vector<unsigned char> bytes = file_read(item.path());
      tree[relative] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

// The names in dir, so that a test can see nothing was added beside what it made.
std::vector<std::string> dir_names(const fs::path &dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry &item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A launcher and a payload file of the same application give the same tree, and the tree is
// the application's, byte for byte; the folder's missing parents are made, and nothing but the
// folder appears in its parent. One summary line, none with -q.
TEST_F(scratch_test, extract_gives_back_the_application_byte_for_byte) {
  ASSERT_TRUE(runtime_ready());
  const fs::path app = dir / "app";
  file_put(app / "main.dll", pe_main_library());
  file_put(app / "empty.txt", "");
  file_put(app / "lib" / "deeper" / "still" / "data.bin", bytes_pattern(1000, 1));
  file_put(app / "lib" / "\xc3\xa9t\xc3\xa9 \xce\xa9.txt", "non-ASCII");  // été Ω.txt
  file_put(app / "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5" / "big.bin", bytes_pattern(5 << 20, 2));
  run_result packed = pack_run({app.string(), "-o", (dir / "app.exe").string(), "--payload-out",
                                (dir / "app.bin").string(), "--runtime", runtime_dir(), "--level", "1", "-q"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  const std::map<std::string, std::string> expected = tree_read(app);
  ASSERT_EQ(expected.size(), 5u);

  struct {
    const char *from;
    fs::path into;
    bool quiet;
  } cases[] = {
      {"app.exe", dir / "from-launcher" / "tree", false},
      {"app.bin", dir / "from-payload" / "missing" / "tree", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.from);
    std::vector<std::string> args = {"--extract", (dir / c.from).string(), c.into.string()};
    if (c.quiet) args.push_back("-q");
    run_result r = pack_run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.quiet ? "" : "stowaway-pack: " + c.into.string() + ": 5 files, " +
                                             std::to_string(1000 + 9 + (5 << 20) + pe_main_library().size()) +
                                             " bytes extracted in ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.quiet ? 0 : 1) << r.err;
    EXPECT_EQ(tree_read(c.into), expected);
    // The folder it was filled in has become it.
    EXPECT_EQ(dir_names(c.into.parent_path()), std::vector<std::string>{c.into.filename().string()});
  }
}

std::string stream_of(const std::vector<std::pair<std::u16string, std::string>> &records) {
  std::string stream;
  for (const auto &[name, data] : records) stream += record_bytes(name, data);
  return stream + std::string(2, '\0');
}

// Two names the launcher meets as one file, or as a file where a folder must be, in either
// order: --list shows every entry and then refuses the payload, --extract refuses it and
// writes nothing. Each message names both entries.
TEST_F(scratch_test, names_that_clash_on_windows_are_refused_by_list_and_extract) {
  struct {
    const char *what;
    std::vector<std::pair<std::u16string, std::string>> records;
    std::string message;
  } cases[] = {
      {"repeated name", {{u"main.dll", "m"}, {u"a.txt", "1"}, {u"a.txt", "2"}},
       "entry 2 \"a.txt\" and entry 3 \"a.txt\" have the same name"},
      {"name differing only in case", {{u"main.dll", "m"}, {u"Read.me", "1"}, {u"READ.ME", "2"}},
       "entry 2 \"Read.me\" and entry 3 \"READ.ME\" differ only in case and would be one file on Windows"},
      {"non-ASCII name differing only in case", {{u"main.dll", "m"}, {u"d\\\u00c9t\u00e9", "1"}, {u"D\\\u00e9T\u00c9", "2"}},
       "entry 2 \"d\\\xc3\x89t\xc3\xa9\" and entry 3 \"D\\\xc3\xa9T\xc3\x89\" differ only in case"},
      {"main program repeated in another case", {{u"main.dll", "m"}, {u"MAIN.DLL", "2"}},
       "entry 1 \"main.dll\" and entry 2 \"MAIN.DLL\" differ only in case"},
      {"file, then a name below it", {{u"main.dll", "m"}, {u"x", "file"}, {u"X\\y", "below"}},
       "file entry 2 \"x\" and a directory of entry 3 \"X\\y\" would share one name on Windows"},
      {"name below a file's name, then the file", {{u"main.dll", "m"}, {u"lib\\sub\\y", "below"}, {u"LIB\\SUB", "file"}},
       "file entry 3 \"LIB\\SUB\" and a directory of entry 2 \"lib\\sub\\y\" would share one name on Windows"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> payload = payload_from_stream(stream_of(c.records), true);
    file_put(dir / "p.bin", std::string(payload.begin(), payload.end()));
    const std::string error = "stowaway-pack: error: the payload is unsafe: " + c.message;

    run_result listed = pack_run({"--list", (dir / "p.bin").string()});
    EXPECT_EQ(listed.code, 1);
    EXPECT_EQ(listed.err.rfind(error, 0), 0u) << listed.err;
    EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), 1) << listed.err;
    EXPECT_NE(listed.out.find(std::to_string(c.records.size()) + " entries"), std::string::npos) << listed.out;

    run_result extracted = pack_run({"--extract", (dir / "p.bin").string(), (dir / "out").string()});
    EXPECT_EQ(extracted.code, 1);
    EXPECT_EQ(extracted.err.rfind(error, 0), 0u) << extracted.err;
    EXPECT_EQ(std::count(extracted.err.begin(), extracted.err.end(), '\n'), 1) << extracted.err;
    EXPECT_EQ(dir_names(dir), std::vector<std::string>{"p.bin"});
  }
}

// Whatever stops an extraction, the folder is not there afterwards, nor its parents the
// extraction made, nor the folder it was being filled in; a folder that was there stays as it
// was. The damaged payloads fail only after files have been written: the frame is cut in its
// third record, or its checksum or its trailer is found wrong once every file is complete.
TEST_F(scratch_test, extraction_that_fails_leaves_nothing) {
  const std::string big = bytes_pattern(300000, 5);
  const std::string stream = stream_of({{u"main.dll", big}, {u"sub\\b.bin", big}, {u"sub\\c.bin", big}});
  const std::vector<unsigned char> good = payload_from_stream(stream, true);
  std::vector<unsigned char> cut(good.begin(), good.begin() + good.size() * 5 / 6);
  std::vector<unsigned char> corrupt = good;
  corrupt[3 + ZSTD_findFrameCompressedSize(good.data() + 3, good.size() - 3) - 1] ^= 0x55;  // in the checksum
  std::vector<unsigned char> bad_trailer = good;
  bad_trailer.back() ^= 1;
  const std::vector<unsigned char> unsafe =
      payload_from_stream(stream_of({{u"main.dll", big}, {u"sub\\b.bin", big}, {u"sub\\..\\..\\escaped", "x"}}), true);
  const std::vector<unsigned char> garbage(4000, 'g');

  struct {
    const char *what;
    std::vector<unsigned char> bytes;
    const char *into;  // below the scratch directory; "kept" exists already
    std::string message;
  } cases[] = {
      {"folder exists", good, "kept", "\"{dir}/kept\" exists already: extraction writes a new folder"},
      {"empty folder exists", good, "kept/empty", "\"{dir}/kept/empty\" exists already"},
      {"file at the folder's name", good, "kept/file", "\"{dir}/kept/file\" exists already"},
      {"neither launcher nor payload", garbage, "new/out", "no payload found"},
      {"frame cut short", cut, "new/out", "the frame is truncated"},
      {"checksum wrong", corrupt, "new/out", "checksum"},
      {"trailer wrong", bad_trailer, "new/out", "the payload trailer does not hold its own offset"},
      {"name leading out", unsafe, "new/out", "entry 3 \"sub\\..\\..\\escaped\" has a '.' or '..' component"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    file_put(dir / "kept" / "file", "mine");
    fs::create_directories(dir / "kept" / "empty");
    file_put(dir / "p.bin", std::string(c.bytes.begin(), c.bytes.end()));
    run_result r = pack_run({"--extract", (dir / "p.bin").string(), (dir / c.into).string()});
    EXPECT_EQ(r.code, 1);
    std::string message = c.message;
    if (message.find("{dir}") != std::string::npos) message.replace(message.find("{dir}"), 5, dir.string());
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("stowaway-pack: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"kept", "p.bin"}));
    EXPECT_EQ(tree_read(dir / "kept"), (std::map<std::string, std::string>{{"empty/", ""}, {"file", "mine"}}));
  }
  // The fixture itself is sound: the same payload, whole, extracts.
  file_put(dir / "p.bin", std::string(good.begin(), good.end()));
  run_result r = pack_run({"--extract", (dir / "p.bin").string(), (dir / "new" / "out").string(), "-q"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(tree_read(dir / "new" / "out").size(), 3u);
}

}  // namespace
