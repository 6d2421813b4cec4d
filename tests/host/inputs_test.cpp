// What goes in besides the application directory: --add and --file-list place files and trees
// under names of their own, read where they are; and every problem with what is given is
// reported in one run.
#include <algorithm>
#include <map>

#include "tests/host/support.h"

namespace {

// The archive's names and contents, by name (UTF-8, '/' separators).
std::map<std::string, std::string> archive_of(const fs::path &payload) {
  std::map<std::string, std::string> files;
  for (const decoded_record &r : payload_decode(file_read(payload)).records) {
    std::string name;
    for (char16_t unit : r.name) name += unit == u'\\' ? '/' : static_cast<char>(unit);
    files[name] = r.data;
  }
  return files;
}

// The application directory, files and trees added by --add and by a list (relative to its own
// folder, with comments, an empty line, a Windows line end and a source whose name holds "="),
// each under the name it was given; the main program found at the top as ever.
TEST_F(scratch_test, added_files_and_trees_go_where_they_are_named) {
  file_put(dir / "app" / "main.dll", "main");
  file_put(dir / "app" / "data" / "a.txt", "app data");
  file_put(dir / "extra" / "tool.bin", "tool");
  file_put(dir / "assets" / "img" / "x.png", "png");
  file_put(dir / "assets" / "y.txt", "y");
  file_put(dir / "top" / "readme.txt", "readme");
  file_put(dir / "lists" / "src" / "a=b.cfg", "equals");
  file_put(dir / "lists" / "src" / "plain.cfg", "plain");
  file_put(dir / "lists" / "files.txt",
           "# generated\n\nsrc/plain.cfg=conf/plain.cfg\r\nsrc/a=b.cfg=\n" + (dir / "extra" / "tool.bin").string() +
               "=bin\\tool2.bin\n");
  // The same file given again for the same name (a folder packed, and a file of it added) is
  // one entry.
  run_result r = pack_run({"app", "--add", "app/data/a.txt=data/a.txt", "--add", "extra/tool.bin=bin/tool.bin",
                           "--add", "assets", "--add", "top/=.",
                           "--file-list", "lists/files.txt", "--payload-out", "p.bin", "-q"},
                          dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, std::string> expected = {
      {"main.dll", "main"},           {"data/a.txt", "app data"},      {"bin/tool.bin", "tool"},
      {"assets/img/x.png", "png"},    {"assets/y.txt", "y"},           {"readme.txt", "readme"},
      {"conf/plain.cfg", "plain"},    {"a=b.cfg", "equals"},           {"bin/tool2.bin", "tool"},
  };
  EXPECT_EQ(archive_of(dir / "p.bin"), expected);
  // The main program comes first, whatever gave it.
  EXPECT_EQ(payload_decode(file_read(dir / "p.bin")).records.at(0).name, u"main.dll");

  // Without an application directory: the main program from --add alone.
  r = pack_run({"--add", "app/main.dll=main.dll", "--add", "assets=.", "--payload-out", "q.bin", "-q"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(archive_of(dir / "q.bin"),
            (std::map<std::string, std::string>{{"main.dll", "main"}, {"img/x.png", "png"}, {"y.txt", "y"}}));
}

// Every unusable name and every clash in one run, each on a line of its own naming the file by
// its path as given, then exit 1 with nothing written.
TEST_F(scratch_test, every_problem_with_the_files_is_reported_in_one_run) {
  file_put(dir / "app" / "main.dll", "main");
  file_put(dir / "app" / "con.txt", "reserved");
  file_put(dir / "app" / "sub" / "a\x01z", "control");
  file_put(dir / "app" / "ok" / "trailing.", "dot");
  file_put(dir / "more" / "main.dll", "a second main.dll");
  file_put(dir / "more" / "fine.txt", "fine");
  run_result r = pack_run({"app", "--add", "more=.", "--payload-out", "p.bin"}, dir);
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> lines = error_lines(r.err);
  std::vector<std::string> wanted = {
      "\"app/con.txt\"",           // a device name
      "\"app/sub/a\\x01z\"",       // a control character
      "\"app/ok/trailing.\"",      // Windows drops a trailing dot
      "\"app/main.dll\" and \"more/main.dll\" both go to \"main.dll\"",
  };
  ASSERT_EQ(lines.size(), wanted.size()) << r.err;
  for (const std::string &w : wanted) {
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) {
      return l.rfind("stowaway-pack: error: " + w, 0) == 0;
    });
    EXPECT_NE(line, lines.end()) << w << " in:\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "p.bin"));
}

// Mistakes in what is given are refused before anything is read (exit 2); a list's bad lines
// all at once, each with its line number.
TEST_F(scratch_test, bad_additions_are_refused_by_name) {
  file_put(dir / "app" / "main.dll", "main");
  file_put(dir / "f.txt", "f");
  file_put(dir / "more" / "m.txt", "m");
  file_put(dir / "bad.list", "f.txt=../up.txt\nf.txt=fine.txt\n=nothing.txt\n");
  struct bad_case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--add", "f.txt=../f.txt"}, 2,
       {"--add \"f.txt=../f.txt\": the name \"../f.txt\" leaves the archive: give a relative path without \"..\""}},
      {{"--add", "f.txt=/abs/f.txt"}, 2, {"--add \"f.txt=/abs/f.txt\": the name \"/abs/f.txt\" leaves the archive"}},
      {{"--add", "=x.txt"}, 2, {"--add \"=x.txt\": no file or directory before \"=\""}},
      {{"--file-list", "missing.list"}, 2, {"--file-list \"missing.list\" cannot be read"}},
      {{"--file-list", "bad.list"}, 2,
       {"bad.list:1: the name \"../up.txt\" leaves the archive", "bad.list:3: no file or directory before \"=\""}},
      {{"--add", "f.txt=."}, 1, {"--add \"f.txt=.\": the file \"f.txt\" needs a name in the archive, not the top"}},
      {{"--add", "nowhere.txt"}, 1, {"--add \"nowhere.txt\": \"nowhere.txt\" does not exist"}},
      {{"--add", "f.txt=a\tb.txt"}, 1, {"the name \"a\\x09b.txt\": \"a\\x09b.txt\" contains a control character"}},
      // An output inside a directory that is packed would be packed by the next build.
      {{"--add", "f.txt", "--add", "more=copy", "--payload-out", "more/p.bin"}, 2,
       {"lies inside \"more\", which --add \"more=copy\" packs"}},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"app"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(args.begin(), args.end(), "--payload-out") == args.end()) args.insert(args.end(), {"--payload-out", "p.bin"});
    run_result r = pack_run(args, dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> lines = error_lines(r.err);
    ASSERT_EQ(lines.size(), c.lines.size()) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("stowaway-pack: error: ", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
    }
    EXPECT_FALSE(fs::exists(dir / "p.bin"));
    EXPECT_FALSE(fs::exists(dir / "more" / "p.bin"));
  }
}

}  // namespace
