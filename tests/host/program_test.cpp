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
       [&] {
         put("main.dll", pe_main_library({"kernel32.DLL", "API-MS-WIN-CRT-runtime-l1-1-0.dll", "msvcrt.dll",
                                          "api-ms-win-core-synch-l1-2-0.dll", "ext-ms-win-gdi-draw-l1-1-2.dll"}));
       },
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

// What is no system DLL though its name looks like one, and what Windows lacks that programs
// commonly need, with advice that works for it.
TEST_F(program_test, made_up_api_sets_and_compiler_runtimes_are_refused_with_advice) {
  const std::string neither = "is neither packed where Windows looks for it";
  const std::string visual_cpp = "is the Visual C++ runtime, which comes with applications, not with Windows: pack";
  const std::string mingw = "is the MinGW-w64 runtime, which comes with the compiler, not with Windows: give the "
                            "compiler's folder of it with --dll-path";
  struct {
    const char *dll;
    std::string says;
  } cases[] = {
      {"api-ms-win-crt-bogus-l9-9-9.dll", neither},
      {"api-ms-win-core-synch.dll", neither},
      {"ext-ms-win-x.dll", neither},
      {"ext-ms-win--l1-1-0.dll", neither},
      {"VCRUNTIME140.dll", visual_cpp},
      {"msvcp140.dll", visual_cpp},
      {"MSVCP140_1.dll", visual_cpp},
      {"msvcr120.dll", visual_cpp},
      {"libwinpthread-1.dll", mingw},
      {"libgcc_s_seh-1.dll", mingw},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dll);
    fs::remove_all(dir / "app");
    put("main.dll", pe_main_library({c.dll}));
    run_result r = pack();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\"" + std::string(c.dll) + "\", imported by \"main.dll\", " + c.says), std::string::npos)
        << r.err;
  }
}

// Every missing DLL in one run, each once with every module that needs it.
TEST_F(program_test, every_missing_dll_is_reported_in_one_run) {
  put("main.dll", pe_main_library({"a.dll", "middle.dll", "b.dll"}));
  pe_spec middle;
  middle.imports = {"A.DLL"};
  middle.delay_imports = {"c.dll"};
  put("middle.dll", pe_build(middle));
  run_result r = pack();
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> lines = error_lines(r.err);
  const std::string error = "stowaway-pack: error: ";
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0].rfind(error + "\"a.dll\", imported by \"main.dll\" and imported by \"middle.dll\", is neither", 0),
            0u) << r.err;
  EXPECT_EQ(lines[1].rfind(error + "\"b.dll\", imported by \"main.dll\", is neither", 0), 0u) << r.err;
  EXPECT_EQ(lines[2].rfind(error + "\"c.dll\", delay-loaded by \"middle.dll\", is neither", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir / "gen" / "l.exe"));
}

// --dll-path: a DLL that is neither packed nor a system DLL is collected from the folders given
// (the first that holds it, in any case), packed beside the main program, and its own imports
// collected in turn, from another folder; the summary says what was added. What is still
// missing, or a collected DLL built for another machine, is refused as ever.
TEST_F(program_test, dll_path_collects_a_tree_of_dlls_from_its_folders) {
  put("bin/tool.exe", [] {
    pe_spec tool;
    tool.dll = false;
    tool.imports = {"kernel32.dll", "A.dll"};
    return pe_build(tool);
  }());
  pe_spec a, b, b_other;
  a.imports = {"b.dll", "kernel32.dll"};
  b.exports = {"from_first"};
  b_other.exports = {"from_second"};
  file_put(dir / "first" / "a.DLL", pe_build(a));
  file_put(dir / "second" / "b.dll", pe_build(b));
  file_put(dir / "third" / "B.dll", pe_build(b_other));
  run_result r = pack({"--main", "bin/tool.exe", "--dll-path", (dir / "first").string(), "--dll-path",
                       (dir / "second").string(), "--dll-path", (dir / "third").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("stowaway-pack: added from --dll-path: bin/a.DLL (" + (dir / "first" / "a.DLL").string() +
                       "), bin/b.dll (" + (dir / "second" / "b.dll").string() + ")\n"),
            std::string::npos)
      << r.err;
  decoded_payload payload = payload_decode(file_read(dir / "gen" / "l.bin"));
  std::vector<std::u16string> names;
  for (const decoded_record &record : payload.records) names.push_back(record.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"bin\\tool.exe", u"bin\\a.DLL", u"bin\\b.dll"}));
  EXPECT_EQ(payload.records.at(2).data, pe_build(b));

  // Without the second folder b.dll is missing; from a folder with an x86 one, it is refused.
  r = pack({"--main", "bin/tool.exe", "--dll-path", (dir / "first").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("\"b.dll\", imported by \"bin/a.DLL\", is neither"), std::string::npos) << r.err;
  pe_spec x86 = b;
  x86.machine = 0x14C;
  file_put(dir / "fourth" / "b.dll", pe_build(x86));
  r = pack({"--main", "bin/tool.exe", "--dll-path", (dir / "first").string(), "--dll-path", (dir / "fourth").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("\"bin/b.dll\", imported by \"bin/a.DLL\", is built for x86"), std::string::npos) << r.err;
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
