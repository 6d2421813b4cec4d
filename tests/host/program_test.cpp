// What the pack-time checks accept: imports satisfied where Windows looks for them, system and
// API-set DLLs in any case, names the user adds, delay-loaded DLLs, a console program as the
// main program (named, or found as the only .exe), and what is packed without checks.
#include <functional>

#include "tests/host/support.h"

namespace {

class program_test : public scratch_test {
 protected:
  void put(const std::string &name, const std::string &bytes) { file_put(dir / "app" / name, bytes); }
  void put_fixture(const std::string &name, const std::string &fixture) {
    std::vector<unsigned char> bytes = file_read(pe_fixture(fixture));
    put(name, std::string(bytes.begin(), bytes.end()));
  }
  run_result pack(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {(dir / "app").string(), "-o", (dir / "gen" / "l.exe").string(), "--payload-out",
                                     (dir / "gen" / "l.bin").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    fs::create_directories(dir / "gen");
    return pack_run(args);
  }
};

TEST_F(program_test, imports_satisfied_where_windows_looks_are_accepted) {
  pe_spec delayed;
  delayed.imports = {"KERNEL32.dll"};
  delayed.delay_imports = {"Late.DLL"};
  delayed.exports = {"run_code"};
  struct {
    const char *what;
    std::function<void()> make;
    std::vector<std::string> args;
  } cases[] = {
      {"packed beside the main library, compiled",
       [&] {
         put_fixture("main.dll", "main_uses_dep.dll");
         put_fixture("dep.dll", "dep.dll");
       },
       {}},
      {"packed in the main library's own sub-directory",
       [&] {
         put_fixture("bin/main.dll", "main_uses_dep.dll");
         put_fixture("bin/DEP.dll", "dep.dll");
       },
       {"--main", "bin/main.dll"}},
      {"packed at the top, the main library in a sub-directory",
       [&] {
         put_fixture("bin/main.dll", "main_uses_dep.dll");
         put_fixture("dep.dll", "dep.dll");
       },
       {"--main", "bin/main.dll"}},
      {"reached through a packed DLL",
       [&] {
         put("main.dll", pe_main_library({"middle.dll"}));
         pe_spec middle;
         middle.imports = {"dep.dll", "USER32.dll"};
         put("middle.dll", pe_build(middle));
         put_fixture("dep.dll", "dep.dll");
       },
       {}},
      {"delay-loaded and packed",
       [&] {
         put("main.dll", pe_build(delayed));
         pe_spec late;
         put("late.dll", pe_build(late));
       },
       {}},
      {"system DLLs and API sets in any case",
       [&] { put("main.dll", pe_main_library({"kernel32.DLL", "API-MS-WIN-CRT-runtime-l1-1-0.dll", "ext-ms-win-x.dll"})); },
       {}},
      {"named with --system-dll, in another case",
       [&] { put("main.dll", pe_main_library({"vcruntime140.dll", "msvcp140.dll"})); },
       {"--system-dll", "VCRUNTIME140.DLL", "--system-dll", "msvcp140.dll"}},
      {"a console program importing a packed DLL",
       [&] {
         put_fixture("tool.exe", "console.exe");
         put_fixture("dep.dll", "dep.dll");
       },
       {"--main", "TOOL.EXE"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "app");
    c.make();
    run_result r = pack(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

// Without --main and without main.dll, the one .exe at the top is the main program, and the
// summary says so.
TEST_F(program_test, the_only_exe_at_the_top_is_the_main_program) {
  put_fixture("tool.exe", "console.exe");
  put_fixture("dep.dll", "dep.dll");
  put_fixture("helpers/other.exe", "console.exe");  // below the top: not a candidate
  run_result r = pack();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("; main program tool.exe (no main.dll; the only .exe at the top)\n"), std::string::npos) << r.err;
  decoded_payload payload = payload_decode(file_read(dir / "gen" / "l.bin"));
  ASSERT_FALSE(payload.records.empty());
  EXPECT_EQ(payload.records[0].name, u"tool.exe");

  // With main.dll there, main.dll stays the main program and nothing is said.
  put("main.dll", pe_main_library({"dep.dll"}));
  r = pack();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("main program"), std::string::npos) << r.err;
  EXPECT_EQ(payload_decode(file_read(dir / "gen" / "l.bin")).records.at(0).name, u"main.dll");
}

// A payload alone is data, and --skip-checks makes a launcher as given: both pack a main
// library that is no DLL at all.
TEST_F(program_test, payloads_and_skip_checks_are_not_checked) {
  put("main.dll", "not a DLL");
  run_result checked = pack();
  EXPECT_EQ(checked.code, 1);
  EXPECT_NE(checked.err.find("main library \"main.dll\" is not a Windows program or DLL"), std::string::npos)
      << checked.err;
  EXPECT_EQ(pack({"--skip-checks"}).code, 0);
  EXPECT_EQ(pack_run({(dir / "app").string(), "--payload-out", (dir / "p.bin").string()}).code, 0);
}

}  // namespace
