// --stamp, as a build system runs the packer at every build: a pack when anything it reads or
// writes has changed since the pack that wrote the stamp, and otherwise nothing at all.
#include <functional>
#include <sys/stat.h>

#include "tests/host/support.h"

namespace {

// What tells one state of a file from another here: its bytes, and its inode and times to the
// nanosecond (a launcher written again is a new file renamed into place).
std::string look(const fs::path &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "absent";
  std::string bytes;
  for (unsigned char byte : file_read(path)) bytes += static_cast<char>(byte);
  return std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + " " + bytes;
}

// A main library importing extra.dll, which a --dll-path folder holds, data in folders (one of
// them empty), and a copy of the launcher runtime; the packer run after each change of a table,
// which says whether it packs. When it does, the summary line says so and the launcher is new;
// when it does not, it says nothing and the launcher and the stamp are as they were.
TEST_F(scratch_test, a_stamp_packs_exactly_when_something_has_changed) {
  if (!runtime_ready()) return;
  file_put(dir / "app" / "main.dll", pe_main_library({"extra.dll"}));
  file_put(dir / "app" / "data" / "a.txt", "first bytes");
  file_put(dir / "app" / "data" / "b.txt", "b");
  fs::create_directories(dir / "app" / "empty");
  pe_spec extra;
  extra.imports = {"kernel32.dll"};
  file_put(dir / "dlls" / "extra.dll", pe_build(extra));
  fs::copy(runtime_dir(), dir / "rt");
  std::string level = "1";
  const fs::path launcher = dir / "out" / "app.exe", stamp = dir / "work" / "app.stamp";
  auto pack = [&] {
    return pack_run({"app", "-o", "out/app.exe", "--runtime", "rt", "--dll-path", "dlls", "--stamp", "work/app.stamp",
                     "--level", level, "--threads", "1"},
                    dir);
  };
  auto time_back = [&](const fs::path &path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365));
  };

  struct step {
    const char *change;
    std::function<void()> make;
    bool packs;
  };
  const std::vector<step> steps = {
      {"none: the first pack", [] {}, true},
      {"nothing", [] {}, false},
      {"a file rewritten with other bytes of the same size, its time put back",
       [&] {
         auto time = fs::last_write_time(dir / "app" / "data" / "a.txt");
         file_put(dir / "app" / "data" / "a.txt", "other bytes");
         fs::last_write_time(dir / "app" / "data" / "a.txt", time);
       },
       true},
      {"a file replaced by an older copy of another",
       [&] {
         file_put(dir / "old.txt", "an older copy");
         time_back(dir / "old.txt");
         fs::rename(dir / "old.txt", dir / "app" / "data" / "a.txt");
       },
       true},
      {"a file put into the empty folder", [&] { file_put(dir / "app" / "empty" / "new.txt", "new"); }, true},
      {"a file renamed", [&] { fs::rename(dir / "app" / "data" / "b.txt", dir / "app" / "data" / "c.txt"); }, true},
      {"a file removed", [&] { fs::remove(dir / "app" / "empty" / "new.txt"); }, true},
      {"nothing, after those", [] {}, false},
      {"an option", [&] { level = "2"; }, true},
      {"the DLL collected from --dll-path", [&] { time_back(dir / "dlls" / "extra.dll"); }, true},
      {"a file added to the --dll-path folder", [&] { file_put(dir / "dlls" / "other.dll", "x"); }, true},
      {"the launcher runtime", [&] { time_back(dir / "rt" / "launcher-console.exe"); }, true},
      {"the launcher removed", [&] { fs::remove(launcher); }, true},
      {"the launcher changed", [&] { file_put(launcher, "not the launcher the pack wrote"); }, true},
      {"the stamp removed", [&] { fs::remove(stamp); }, true},
      {"nothing, at the end", [] {}, false},
  };
  for (const step &s : steps) {
    SCOPED_TRACE(std::string("changed: ") + s.change);
    s.make();
    const std::string launcher_before = look(launcher), stamp_before = look(stamp);
    run_result r = pack();
    ASSERT_EQ(r.code, 0) << r.err;
    if (s.packs) {
      EXPECT_NE(r.err.find("stowaway-pack: app.exe: "), std::string::npos) << r.err;
      EXPECT_NE(look(launcher), launcher_before);
      EXPECT_NE(look(stamp), "absent");
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(look(launcher), launcher_before);
      EXPECT_EQ(look(stamp), stamp_before);
    }
  }
  // What the last packs found is what the launcher holds.
  run_result listed = pack_run({"--list", launcher.string()});
  EXPECT_NE(listed.out.find(" data\\c.txt\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("b.txt"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("new.txt"), std::string::npos) << listed.out;
}

// A pack that fails leaves the stamp as it was, so the next run packs; the stamp is held to the
// outputs' rules; and problems are reported as a pack reports them.
TEST_F(scratch_test, a_failed_pack_leaves_the_stamp_and_the_stamp_is_an_output) {
  if (!runtime_ready()) return;
  file_put(dir / "app" / "main.dll", pe_main_library({"extra.dll"}));
  pe_spec extra;
  extra.imports = {"kernel32.dll"};
  file_put(dir / "dlls" / "extra.dll", pe_build(extra));
  const std::vector<std::string> args = {"app", "-o", "app.exe", "--runtime", runtime_dir(), "--dll-path", "dlls",
                                         "--stamp", "app.stamp", "--level", "1"};
  ASSERT_EQ(pack_run(args, dir).code, 0);
  const std::string stamp = look(dir / "app.stamp");

  // extra.dll gone: the pack fails as any pack would, and the stamp stays; put back, the next
  // run packs (its time differs from the one the stamp recorded).
  fs::rename(dir / "dlls" / "extra.dll", dir / "extra.dll");
  run_result r = pack_run(args, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("\"extra.dll\", imported by \"main.dll\", is neither"), std::string::npos) << r.err;
  EXPECT_EQ(look(dir / "app.stamp"), stamp);
  file_put(dir / "dlls" / "extra.dll", pe_build(extra));
  r = pack_run(args, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("stowaway-pack: app.exe: "), std::string::npos) << r.err;

  // Every bad name at once, before anything is compared.
  file_put(dir / "app" / "con.txt", "reserved");
  file_put(dir / "app" / "trailing.", "dot");
  r = pack_run(args, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(error_lines(r.err).size(), 2u) << r.err;
  fs::remove(dir / "app" / "con.txt");
  fs::remove(dir / "app" / "trailing.");

  struct refusal {
    std::vector<std::string> args;
    const char *says;
  };
  const std::vector<refusal> refusals = {
      {{"app", "-o", "x.exe", "--runtime", runtime_dir(), "--stamp", "app/x.stamp"},
       "--stamp \"app/x.stamp\" lies inside the application directory"},
      {{"app", "-o", "x.exe", "--runtime", runtime_dir(), "--stamp", "x.exe"}, "-o and --stamp name the same file"},
      {{"app", "-o", "x.exe", "--runtime", runtime_dir(), "--stamp", "app"}, "--stamp \"app\" is a directory"},
      {{"--list", "app.exe", "--stamp", "s"}, "--stamp is an option for packing, not for --list"},
  };
  for (const refusal &f : refusals) {
    r = pack_run(f.args, dir);
    EXPECT_EQ(r.code, 2) << f.says;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
  }
}

}  // namespace
