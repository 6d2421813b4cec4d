// The packer's PE reader: what it reads from images made here and from images the MinGW
// toolchain made, and that damaged images of every kind fail with a message instead of a crash.
#include "pack/error.h"
#include "pack/pe.h"
#include "tests/host/support.h"

namespace {

pack::pe_image read(const std::string &bytes) {
  return pack::pe_read(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

std::string read_problem(const std::string &bytes) {
  try {
    read(bytes);
    return "";
  } catch (const pack::pack_error &error) {
    return error.what();
  }
}

std::string fixture(const std::string &name) {
  std::vector<unsigned char> bytes = file_read(pe_fixture(name));
  return std::string(bytes.begin(), bytes.end());
}

using names = std::vector<std::string>;

TEST(pe_read, reads_the_tables_it_is_given) {
  pe_spec spec;
  spec.machine = 0x14C;
  spec.dll = false;
  spec.subsystem = 2;
  spec.imports = {"KERNEL32.dll", "vcruntime140.dll"};
  spec.delay_imports = {"late.dll"};
  spec.exports = {"run_code", "other"};
  pack::pe_image image = read(pe_build(spec));
  EXPECT_EQ(image.machine, 0x14C);
  EXPECT_FALSE(image.dll);
  EXPECT_EQ(image.subsystem, 2);
  EXPECT_EQ(image.imports, (names{"KERNEL32.dll", "vcruntime140.dll"}));
  EXPECT_EQ(image.delay_imports, names{"late.dll"});
  EXPECT_EQ(image.exports, (names{"run_code", "other"}));
  EXPECT_FALSE(image.icon);
  EXPECT_EQ(image.manifest, "");
}

TEST(pe_read, reads_what_the_toolchain_writes) {
  pack::pe_image uses_dep = read(fixture("main_uses_dep.dll"));
  EXPECT_EQ(uses_dep.machine, pack::pe_machine_amd64);
  EXPECT_TRUE(uses_dep.dll);
  EXPECT_NE(std::find(uses_dep.imports.begin(), uses_dep.imports.end(), "dep.dll"), uses_dep.imports.end());
  EXPECT_NE(std::find(uses_dep.imports.begin(), uses_dep.imports.end(), "KERNEL32.dll"), uses_dep.imports.end());
  EXPECT_EQ(uses_dep.exports, names{"run_code"});

  pack::pe_image libstdcxx = read(fixture("main_libstdcxx.dll"));
  EXPECT_NE(std::find(libstdcxx.imports.begin(), libstdcxx.imports.end(), "libstdc++-6.dll"), libstdcxx.imports.end());

  pack::pe_image mangled = read(fixture("main_mangled.dll"));
  EXPECT_EQ(mangled.exports, names{"_Z8run_codeiPPwPKw"});

  pack::pe_image console = read(fixture("console.exe"));
  EXPECT_FALSE(console.dll);
  EXPECT_EQ(console.subsystem, pack::pe_subsystem_console);
  EXPECT_NE(std::find(console.imports.begin(), console.imports.end(), "dep.dll"), console.imports.end());

  pack::pe_image gui = read(fixture("gui.exe"));
  EXPECT_FALSE(gui.dll);
  EXPECT_EQ(gui.subsystem, pack::pe_subsystem_gui);
}

// Each damage, made in a good image, and the message it gives.
TEST(pe_read, damaged_images_are_refused_with_the_damage) {
  pe_spec spec;
  spec.imports = {"KERNEL32.dll"};
  spec.exports = {"run_code"};
  const std::string good = pe_build(spec);
  ASSERT_EQ(read_problem(good), "");
  auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  const std::size_t optional = 0x40 + 24, directories = optional + 112, section = optional + 240;
  // A second section, empty, at address at: the headers have room for its entry in the table.
  auto two_sections = [&](std::uint32_t at) {
    std::string bytes = patched(0x40 + 4 + 2, 2);
    for (int i = 0; i < 4; ++i) bytes[section + 40 + 12 + static_cast<std::size_t>(i)] = static_cast<char>(at >> (8 * i));
    return bytes;
  };
  EXPECT_EQ(read_problem(two_sections(0x3000)), "") << "sections in ascending order";
  struct {
    const char *what;
    std::string bytes;
    const char *problem;
  } cases[] = {
      {"empty", "", "does not start with \"MZ\""},
      {"text", "just some text", "does not start with \"MZ\""},
      {"header pointer past the end", patched(0x3C, 0xFFFFFFF0), "past the end of the file"},
      {"no PE signature", patched(0x40, 0x4550 + 1), "no \"PE\" signature"},
      {"neither PE32 nor PE32+", patched(optional, 0x30B), "neither PE32 nor PE32+"},
      {"import table outside every section", patched(directories + 8, 0x7FFF0000), "outside every section"},
      {"import name outside every section", patched(0x200 + 12, 0x5000), "outside every section"},
      {"section data past the end of the file", patched(section + 20, 0x7FFFFF00), "past the end of the file"},
      {"export count beyond any real one", patched(0x200 + 40 + 32 + 24, 0x10000000), "more than 65536 functions"},
      {"sections out of order", two_sections(0x800), "not in ascending order of address"},
      // The first name lies behind the tables (two import descriptors, one delay-load
      // terminator, the export directory, one name pointer).
      {"name running off the file", good.substr(0, 0x200 + 40 + 32 + 40 + 4 + 3), "runs past the end of the file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string problem = read_problem(c.bytes);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// One budget holds the names of the three tables together: exactly 32 MiB of names reads, and
// a name more is refused, whichever table it comes from.
TEST(pe_read, the_names_of_all_tables_share_one_budget) {
  const std::string name(4096, 'n');
  const std::size_t budget = std::size_t{32} << 20;
  pe_spec spec;
  spec.exports = {name};
  spec.copies = budget / name.size();
  pack::pe_image image = read(pe_build(spec));
  EXPECT_EQ(image.exports.size(), spec.copies);

  struct {
    const char *what;
    names pe_spec::*table;
  } cases[] = {{"an import", &pe_spec::imports}, {"a delay-load import", &pe_spec::delay_imports}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pe_spec over = spec;
    // One name of one byte, copies times over.
    over.*c.table = {"x"};
    EXPECT_NE(read_problem(pe_build(over)).find("more than 32 MiB of names together"), std::string::npos);
  }
}

class pe_memory_test : public scratch_test {};

// A DLL of 3.7 MB whose three tables (65,535 entries each) all name one name of 4,096 bytes:
// read table by table, its names came to 805 MB, and packing it took 1.5 GB before it was
// refused. Packed now, it is refused within the file and 64 MiB of memory.
TEST_F(pe_memory_test, an_image_naming_one_name_over_and_over_is_refused_in_bounded_memory) {
  if (address_sanitizer_built) GTEST_SKIP() << "the memory limit is tried without AddressSanitizer";
  if (!runtime_ready()) return;
  pe_spec spec;
  const std::string name = std::string(4092, 'n') + ".dll";
  spec.imports = spec.delay_imports = spec.exports = {name};
  spec.copies = 65535;
  const std::string image = pe_build(spec);
  file_put(dir / "app" / "main.dll", image);
  const std::size_t mib = std::size_t{1} << 20;
  run_result r = pack_run_within(image.size() + 64 * mib, {(dir / "app").string(), "-o", (dir / "app.exe").string(),
                                                           "--runtime", runtime_dir()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("more than 32 MiB of names together"), std::string::npos) << r.err;
}

// Cut short anywhere, or with any byte of its headers and tables changed, an image reads or
// fails with a message: no offset taken from the file is used unchecked.
TEST(pe_read, any_cut_or_changed_byte_fails_cleanly) {
  pe_spec spec;
  spec.imports = {"KERNEL32.dll", "dep.dll"};
  spec.delay_imports = {"late.dll"};
  spec.exports = {"run_code"};
  const std::string good = pe_build(spec);
  for (std::size_t size = 0; size < good.size(); ++size) {
    std::string problem = read_problem(good.substr(0, size));
    if (size < 0x200) {
      EXPECT_NE(problem, "") << "cut at " << size;
    }
  }
  for (std::size_t at = 0; at < 0x200 + 0x100; ++at)
    for (unsigned char value : {0x00, 0x7F, 0x80, 0xFF}) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(value);
      read_problem(bytes);
    }
  for (std::size_t at = 0; at + 4 <= 0x200 + 0x100; at += 4) {
    std::string bytes = good;
    bytes.replace(at, 4, "\xF0\xFF\xFF\x7F", 4);
    read_problem(bytes);
  }
}

}  // namespace
