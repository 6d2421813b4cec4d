// Packing end to end: the payload the packer writes, decoded independently, must hold every
// file's exact bytes under the right name, main library first, in a frame the launcher accepts.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <zstd.h>

#include "tests/host/support.h"

namespace {

class pack_test : public scratch_test {
 protected:
  // Files of the tree by UTF-8 relative path.
  std::map<std::string, std::string> tree;

  void tree_add(const std::string &name, const std::string &bytes) {
    tree[name] = bytes;
    file_put(dir / "app" / name, bytes);
  }

  decoded_payload pack_payload(const std::vector<std::string> &extra, const std::string &out = "p.bin") {
    std::vector<std::string> args = {(dir / "app").string(), "--payload-out", (dir / out).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    run_result r = pack_run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // stderr is not a terminal: no progress line, only the summary.
    EXPECT_EQ(r.err.rfind("stowaway-pack: " + out + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    return payload_decode(file_read(dir / out));
  }
};

TEST_F(pack_test, every_file_arrives_exactly_with_main_library_first) {
  // Sizes around the launcher's 32 KiB write unit and zstd's 128 KiB block.
  const std::size_t sizes[] = {32767, 32768, 32769, 131071, 131072, 131073};
  unsigned seed = 1;
  for (std::size_t size : sizes) tree_add("data/" + std::to_string(size) + ".bin", bytes_pattern(size, seed++));
  tree_add("main.dll", bytes_pattern(1001, seed++));
  tree_add("empty", "");
  tree_add("data/deeper/empty.txt", "");
  tree_add("data/deeper/odd.txt", "odd length");
  tree_add("données/été.txt", "accents");
  tree_add("日本/文字.bin", bytes_pattern(77, seed++));
  tree_add("\xF0\x9F\x98\x80.txt", "outside the BMP");  // U+1F600, a surrogate pair
  tree_add("\xEF\xBC\x81.txt", "after the surrogates");  // U+FF01: after U+1F600 in UTF-16, before it in UTF-8
  tree_add("Zeta.txt", "Z sorts before a");

  std::map<std::string, std::u16string> expected_names = {
      {"data/32767.bin", u"data\\32767.bin"},   {"data/32768.bin", u"data\\32768.bin"},
      {"data/32769.bin", u"data\\32769.bin"},   {"data/131071.bin", u"data\\131071.bin"},
      {"data/131072.bin", u"data\\131072.bin"}, {"data/131073.bin", u"data\\131073.bin"},
      {"main.dll", u"main.dll"},                {"empty", u"empty"},
      {"data/deeper/empty.txt", u"data\\deeper\\empty.txt"},
      {"data/deeper/odd.txt", u"data\\deeper\\odd.txt"},
      {"données/été.txt", u"donn\u00e9es\\\u00e9t\u00e9.txt"},
      {"日本/文字.bin", u"\u65e5\u672c\\\u6587\u5b57.bin"},
      {"\xF0\x9F\x98\x80.txt", u"\U0001F600.txt"},
      {"\xEF\xBC\x81.txt", u"\uFF01.txt"},
      {"Zeta.txt", u"Zeta.txt"},
  };

  decoded_payload payload = pack_payload({});
  ASSERT_EQ(payload.records.size(), tree.size());
  EXPECT_EQ(payload.records[0].name, u"main.dll");
  std::vector<std::u16string> rest;
  for (std::size_t i = 1; i < payload.records.size(); ++i) rest.push_back(payload.records[i].name);
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end())) << "the rest in UTF-16 order";
  for (const auto &file : tree) {
    // A named copy: a lambda may not capture a structured binding (before C++20; Clang refuses).
    const auto &path = file.first;
    const auto &bytes = file.second;
    auto found = std::find_if(payload.records.begin(), payload.records.end(),
                              [&](const decoded_record &r) { return r.name == expected_names.at(path); });
    ASSERT_NE(found, payload.records.end()) << path;
    EXPECT_EQ(found->data, bytes) << path;
  }
}

TEST_F(pack_test, main_library_option_names_the_first_record) {
  tree_add("bin/app.dll", "the main library");
  tree_add("a.txt", "first by name");
  decoded_payload payload = pack_payload({"--main", "bin/app.dll"});
  ASSERT_EQ(payload.records.size(), 2u);
  EXPECT_EQ(payload.records[0].name, u"bin\\app.dll");
  EXPECT_EQ(payload.records[0].data, "the main library");
}

// Windows opens MAIN.DLL when asked for main.dll, so the packer finds it the same way and
// records the name as it is on disk.
TEST_F(pack_test, main_library_is_matched_without_regard_to_case) {
  struct {
    std::string file, main_option;
    std::u16string record;
  } cases[] = {
      {"MAIN.DLL", "", u"MAIN.DLL"},
      {"Bin/App.Dll", "bin/APP.dll", u"Bin\\App.Dll"},
      {"\xc3\x89t\xc3\xa9.dll", "\xc3\xa9t\xc3\xa9.dll", u"\u00c9t\u00e9.dll"},  // Été.dll as été.dll
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(dir / "app");
    tree_add(c.file, "the main library");
    tree_add("a.txt", "first by name");
    std::vector<std::string> extra;
    if (!c.main_option.empty()) extra = {"--main", c.main_option};
    decoded_payload payload = pack_payload(extra);
    ASSERT_EQ(payload.records.size(), 2u);
    EXPECT_EQ(payload.records[0].name, c.record);
    EXPECT_EQ(payload.records[0].data, "the main library");
  }
}

// Every pack ends with one line on stderr: files, bytes in, the payload's bytes and their share
// of the bytes in, the launcher file's bytes when one is written (the payload is only part of
// it), and the time taken; -q leaves stderr empty.
TEST_F(pack_test, summary_line_ends_every_pack_unless_quiet) {
  ASSERT_TRUE(runtime_ready());
  tree_add("main.dll", bytes_pattern(1000, 1));
  tree_add("data/a.bin", std::string(50000, 'a'));
  const std::string payload_file = (dir / "p.bin").string(), launcher_file = (dir / "L.exe").string();
  struct {
    const char *output;  // the main output, which the line names
    bool launcher;
    std::vector<std::string> args;
  } cases[] = {
      {"p.bin", false, {"--payload-out", payload_file}},
      // The made-up main library passes no check.
      {"L.exe", true, {"-o", launcher_file, "--payload-out", payload_file, "--runtime", runtime_dir(), "--skip-checks"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {(dir / "app").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = pack_run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The payload in a launcher holds the same bytes as the payload file written beside it.
    std::uintmax_t payload_size = fs::file_size(payload_file);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * static_cast<double>(payload_size) / 51000.0);
    std::string expected = std::string("stowaway-pack: ") + c.output + ": 2 files, 51000 bytes -> payload " +
                           std::to_string(payload_size) + " bytes (" + ratio + "), ";
    if (c.launcher) expected += "launcher " + std::to_string(fs::file_size(launcher_file)) + " bytes, ";
    expected += "in ";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 3), " s\n") << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }

  for (const char *quiet : {"-q", "--quiet"}) {
    run_result q = pack_run({quiet, (dir / "app").string(), "--payload-out", (dir / "q.bin").string()});
    EXPECT_EQ(q.code, 0) << q.err;
    EXPECT_EQ(q.err, "") << quiet;
    EXPECT_EQ(file_read(dir / "q.bin"), file_read(dir / "p.bin"));
  }

  // On a terminal (script(1) gives the packer one) progress comes before the summary, and -q
  // silences both.
  auto on_terminal = [&](const std::string &options) {
    std::string command = std::string("'") + TEST_PACKER + "' " + options + " '" + (dir / "app").string() +
                          "' --payload-out '" + (dir / "t.bin").string() + "'";
    return program_run({"script", "-qec", command, "/dev/null"});
  };
  run_result shown = on_terminal("");
  EXPECT_EQ(shown.code, 0) << shown.out;
  EXPECT_NE(shown.out.find("stowaway-pack: compressing 100%"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("stowaway-pack: t.bin: 2 files, 51000 bytes -> payload "), std::string::npos) << shown.out;
  run_result quiet = on_terminal("-q");
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(quiet.out, "");
}

// An output's folder is made when missing, with every missing one above it, whichever output it
// is and however it is named (a pack that fails removes them again: reject_test).
TEST_F(pack_test, missing_output_folders_are_made) {
  ASSERT_TRUE(runtime_ready());
  tree_add("main.dll", "main");
  struct {
    const char *option;
    std::string output;  // relative to the scratch directory, where the packer runs
    std::vector<std::string> extra;
  } cases[] = {
      {"--payload-out", "missing/deeper/p.bin", {}},
      {"--payload-out", "new\nline/p.bin", {}},
      {"--payload-out", (dir / "absolute" / "\xce\xa9mega" / "p.bin").string(), {}},
      // The made-up main library passes no check.
      {"-o", "launchers/L.exe", {"--runtime", runtime_dir(), "--skip-checks"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {(dir / "app").string(), c.option, c.output};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    run_result r = pack_run(args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / c.output));
  }
}

// The standard option rules: an option's value is the next argument even when it looks like an
// option, and "--" ends the options, so an application directory may start with a dash.
TEST_F(pack_test, option_values_and_double_dash_follow_the_standard_rules) {
  fs::create_directories(dir / "-app");
  file_put(dir / "-app" / "main.dll", "main");
  run_result r = pack_run({"--company", "--help", "--payload-out", "p.bin", "--", "-app"}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "--help was the company's name, not a request for help";
  decoded_payload payload = payload_decode(file_read(dir / "p.bin"));
  ASSERT_EQ(payload.records.size(), 1u);
  EXPECT_EQ(payload.records[0].data, "main");

  run_result options_after = pack_run({"--payload-out", "p.bin", "--", "-app", "-q"}, dir);
  EXPECT_EQ(options_after.code, 2);
  EXPECT_EQ(options_after.err, "stowaway-pack: error: more than one application directory given\n");
}

// Templates that give a fresh absolute directory on every run are taken.
TEST_F(pack_test, workable_run_directory_templates_are_accepted) {
  tree_add("main.dll", "main");
  for (const char *run_dir : {"{TEMP}\\myapp-{PID}-{RANDOM}", "{temp}\\x_{time_us}", "{HOME}\\.cache\\{PRODUCT}_{RANDOM}",
                              "{CACHE_DIR}\\{COMPANY}\\{VERSION}\\{PID}", "{PROGRAM_DIR}\\run_{TIME}_{PID}",
                              "C:\\runs\\{PROGRAM_BASE}_{RANDOM}", "d:/runs/{PID}", "{TEMP}{PID}"}) {
    SCOPED_TRACE(run_dir);
    run_result r = pack_run({"-q", "--run-dir", run_dir, (dir / "app").string(), "--payload-out", (dir / "p.bin").string()});
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

TEST_F(pack_test, window_option_reaches_the_frame_header) {
  tree_add("main.dll", bytes_pattern(300000, 7));
  // The content is larger than the window, so the header carries the window itself.
  struct {
    std::vector<std::string> args;
    std::uint64_t window;
  } cases[] = {
      {{"--window-log", "10"}, 1u << 10},
      {{"--window-log", "17", "--level", "22"}, 1u << 17},
      {{"--window-log", "18", "--threads", "0"}, 1u << 18},
  };
  for (const auto &c : cases) {
    decoded_payload payload = pack_payload(c.args);
    EXPECT_EQ(payload.window_size, c.window) << c.args[1];
    EXPECT_EQ(payload.content_size, 300000u + 2 * 9 + 8 + 2) << "content size is written";
    ASSERT_EQ(payload.records.size(), 1u);
  }
}

// The defaults --help states are the ones a pack without the option uses: packing with each
// stated default given explicitly makes the same bytes as packing without it, and a value
// other than the default makes different ones.
TEST_F(pack_test, help_states_the_defaults_the_packer_uses) {
  // 3 MB that compresses (so that the level shows) and is larger than every window tried (so
  // that the frame header carries the window).
  std::string content;
  for (unsigned i = 0; i < 600; ++i) content += bytes_pattern(5000, i % 7);
  tree_add("main.dll", content);
  run_result help = pack_run({"--help"});
  ASSERT_EQ(help.code, 0);
  auto stated_default = [&](const std::string &option) {
    std::size_t line = help.out.find("  " + option + " ");
    EXPECT_NE(line, std::string::npos) << option;
    std::size_t at = help.out.find("(default ", line);
    if (line == std::string::npos || at == std::string::npos) return std::string();
    at += 9;
    return help.out.substr(at, help.out.find_first_of(");", at) - at);
  };
  const std::string level = stated_default("--level"), window = stated_default("--window-log");
  ASSERT_FALSE(level.empty());
  ASSERT_FALSE(window.empty());
  pack_payload({}, "default.bin");
  pack_payload({"--level", level, "--window-log", window}, "stated.bin");
  pack_payload({"--level", level == "3" ? "4" : "3"}, "other-level.bin");
  pack_payload({"--window-log", window == "20" ? "21" : "20"}, "other-window.bin");
  EXPECT_EQ(file_read(dir / "default.bin"), file_read(dir / "stated.bin"));
  EXPECT_NE(file_read(dir / "default.bin"), file_read(dir / "other-level.bin"));
  EXPECT_NE(file_read(dir / "default.bin"), file_read(dir / "other-window.bin"));
}

// The trailer lands on the next multiple of 8 behind the frame, whatever the frame's length:
// frames of growing length give every fill from none to 7 bytes (payload_decode checks each).
TEST_F(pack_test, trailer_follows_fills_of_every_length) {
  std::set<std::uint64_t> fills;
  for (std::size_t size = 100; size < 164 && fills.size() < 8; ++size) {
    tree_add("main.dll", bytes_pattern(size, 11));
    decoded_payload payload = pack_payload({});
    ASSERT_EQ(payload.records.size(), 1u);
    fills.insert((8 - (3 + payload.frame_size) % 8) % 8);
  }
  EXPECT_EQ(fills.size(), 8u) << "not every fill length was made";
}

TEST_F(pack_test, same_tree_gives_identical_payloads_for_any_thread_count) {
  tree_add("main.dll", bytes_pattern(5000, 1));
  tree_add("b/c.bin", bytes_pattern(400000, 2));
  tree_add("a.bin", bytes_pattern(200000, 3));
  pack_payload({"--threads", "1"}, "one.bin");
  pack_payload({"--threads", "2"}, "two.bin");
  pack_payload({"--threads", "1"}, "again.bin");
  EXPECT_EQ(file_read(dir / "one.bin"), file_read(dir / "two.bin"));
  EXPECT_EQ(file_read(dir / "one.bin"), file_read(dir / "again.bin"));
}

TEST_F(pack_test, symbolic_links_inside_the_tree_are_followed) {
  tree_add("main.dll", "main");
  tree_add("real/file.txt", "linked bytes");
  fs::create_symlink("real/file.txt", dir / "app" / "alias.txt");
  fs::create_directory_symlink("real", dir / "app" / "mirror");
  decoded_payload payload = pack_payload({});
  std::map<std::u16string, std::string> got;
  for (const decoded_record &r : payload.records) got[r.name] = r.data;
  std::map<std::u16string, std::string> want = {{u"main.dll", "main"},
                                                 {u"real\\file.txt", "linked bytes"},
                                                 {u"alias.txt", "linked bytes"},
                                                 {u"mirror\\file.txt", "linked bytes"}};
  EXPECT_EQ(got, want);
}

TEST_F(pack_test, name_of_1023_units_is_accepted) {
  // 4 directories of 200 units and 4 separators leave 219 units for the file name.
  std::string path;
  for (int i = 0; i < 4; ++i) path += std::string(200, static_cast<char>('a' + i)) + "/";
  tree_add("main.dll", "m");
  tree_add(path + std::string(219, 'f'), "long");
  decoded_payload payload = pack_payload({});
  ASSERT_EQ(payload.records.size(), 2u);
  EXPECT_EQ(payload.records[1].name.size(), 1023u);
}

}  // namespace
