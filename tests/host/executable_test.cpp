// Finished launchers: the linked executable carries the payload, the build texts, the manifest
// and the version resource, byte for byte the same on every pack. These tests link with the
// launcher runtime.
#include <algorithm>
#include <sstream>

#include "common/payload_section.h"
#include "tests/host/support.h"

namespace {

std::uint32_t u32_at(const std::vector<unsigned char> &b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

std::size_t find_bytes(const std::vector<unsigned char> &hay, const std::string &needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

// The value of one string of the version resource, found by its key.
std::u16string version_string(const std::vector<unsigned char> &exe, const std::u16string &key) {
  std::size_t at = find_bytes(exe, utf16le(key) + std::string(2, '\0'));
  if (at == std::string::npos || at < 6) return u"(key not found)";
  std::size_t value_units = exe[at - 4] | exe[at - 3] << 8;  // wValueLength, NUL included
  std::size_t value = (at + 2 * (key.size() + 1) + 3) / 4 * 4;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < value_units; ++i) text.push_back(static_cast<char16_t>(exe[value + 2 * i] | exe[value + 2 * i + 1] << 8));
  return text;
}

std::uint16_t u16_at(const std::vector<unsigned char> &b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Language ids under which the image files resources of one type and id, read from the
// resource directory of its .rsrc section.
std::vector<std::uint32_t> resource_languages(const std::vector<unsigned char> &exe, std::uint32_t type,
                                              std::uint32_t id) {
  std::size_t pe = u32_at(exe, 0x3C);
  std::size_t sections = pe + 24 + u16_at(exe, pe + 20);
  std::size_t rsrc = 0;
  for (std::size_t i = 0; i < u16_at(exe, pe + 6); ++i)
    if (std::string(exe.begin() + sections + 40 * i, exe.begin() + sections + 40 * i + 8) == std::string(".rsrc\0\0\0", 8))
      rsrc = u32_at(exe, sections + 40 * i + 20);
  if (rsrc == 0) return {};
  // One directory level: the entry with this id, or npos.
  auto child = [&](std::size_t dir, std::uint32_t wanted) -> std::size_t {
    std::size_t count = u16_at(exe, rsrc + dir + 12) + u16_at(exe, rsrc + dir + 14);
    for (std::size_t e = 0; e < count; ++e) {
      std::size_t entry = rsrc + dir + 16 + 8 * e;
      if (u32_at(exe, entry) == wanted) return u32_at(exe, entry + 4) & 0x7FFFFFFF;
    }
    return std::string::npos;
  };
  std::size_t names = child(0, type);
  std::size_t languages = names == std::string::npos ? names : child(names, id);
  if (languages == std::string::npos) return {};
  std::vector<std::uint32_t> found;
  std::size_t count = u16_at(exe, rsrc + languages + 12) + u16_at(exe, rsrc + languages + 14);
  for (std::size_t e = 0; e < count; ++e) found.push_back(u32_at(exe, rsrc + languages + 16 + 8 * e));
  return found;
}

class executable_test : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    ASSERT_TRUE(runtime_ready());
    file_put(dir / "app" / "main.dll", bytes_pattern(3000, 1));
    file_put(dir / "app" / "lib" / "x.pyd", bytes_pattern(90000, 2));
  }
  // The main library is made-up bytes, so the checks of what it imports and exports are left
  // out (program_test and reject_test try those).
  run_result pack(const std::string &exe, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {(dir / "app").string(), "-o", (dir / exe).string(), "--runtime", runtime_dir(),
                                     "--skip-checks"};
    args.insert(args.end(), extra.begin(), extra.end());
    return pack_run(args);
  }
};

TEST_F(executable_test, launcher_carries_payload_manifest_and_version_texts) {
  // "\u00a9" then "2024": the escape of a unit must not swallow the hex digits behind it.
  run_result r = pack("Tool.exe", {"--company", "St\xc3\xa9llwick \"Labs\" \\ \xe4\xb8\xad \xc2\xa9" "2024",
                                   "--version", "3.198.0", "--product-version", "4.5", "--payload-out",
                                   (dir / "p.bin").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<unsigned char> exe = file_read(dir / "Tool.exe");
  ASSERT_GT(exe.size(), 0x100u);
  EXPECT_EQ(exe[0], 'M');
  EXPECT_EQ(exe[1], 'Z');
  // The launcher may be started directly (binfmt_misc); the payload is plain data.
  EXPECT_NE(fs::status(dir / "Tool.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(dir / "p.bin").permissions() & fs::perms::owner_exec, fs::perms::none);

  // The payload lies in the image unchanged.
  std::vector<unsigned char> payload = file_read(dir / "p.bin");
  EXPECT_NE(find_bytes(exe, std::string(payload.begin(), payload.end())), std::string::npos);
  run_result listed = pack_run({"--list", (dir / "Tool.exe").string()});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out.substr(0, listed.out.find("entries")), "3000 main.dll\n90000 lib\\x.pyd\n2 ");

  // No time stamp in the file header, so the same inputs give the same bytes.
  std::size_t pe = u32_at(exe, 0x3C);
  ASSERT_EQ(u32_at(exe, pe), 0x4550u);  // "PE\0\0"
  EXPECT_EQ(u32_at(exe, pe + 8), 0u);

  for (const char *text : {"asInvoker", "uiAccess=\"false\"", "name=\"Mini\"", "longPathAware",
                           "Microsoft.Windows.Common-Controls", "6595b64144ccf1df",
                           "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", "e2011457-1546-43c5-a5fe-008deee3d3f0"})
    EXPECT_NE(find_bytes(exe, text), std::string::npos) << text;

  EXPECT_EQ(version_string(exe, u"CompanyName"), u"St\u00e9llwick \"Labs\" \\ \u4e2d \u00a92024");
  EXPECT_EQ(version_string(exe, u"ProductName"), u"Tool");
  EXPECT_EQ(version_string(exe, u"FileDescription"), u"Tool");
  EXPECT_EQ(version_string(exe, u"OriginalFilename"), u"Tool.exe");
  EXPECT_EQ(version_string(exe, u"InternalName"), u"Tool");
  EXPECT_EQ(version_string(exe, u"FileVersion"), u"3.198.0");
  EXPECT_EQ(version_string(exe, u"ProductVersion"), u"4.5");
  EXPECT_EQ(version_string(exe, u"LegalCopyright"), u"");

  // The version resource is filed as language neutral, like the translation it declares
  // (16 is RT_VERSION); the manifest is there as id 1 of RT_MANIFEST (24).
  EXPECT_EQ(resource_languages(exe, 16, 1), std::vector<std::uint32_t>{0});
  EXPECT_EQ(resource_languages(exe, 24, 1).size(), 1u);

  // VS_FIXEDFILEINFO: signature, struct version, then file and product version numbers.
  std::size_t fixed = find_bytes(exe, std::string("\xbd\x04\xef\xfe", 4));
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(u32_at(exe, fixed + 8), (3u << 16) | 198u);
  EXPECT_EQ(u32_at(exe, fixed + 12), 0u);
  EXPECT_EQ(u32_at(exe, fixed + 16), (4u << 16) | 5u);
  EXPECT_EQ(u32_at(exe, fixed + 20), 0u);
}

TEST_F(executable_test, same_inputs_give_identical_executables) {
  ASSERT_EQ(pack("one.exe", {"--payload-out", (dir / "one.bin").string()}).code, 0);
  ASSERT_EQ(pack("two.exe", {"--payload-out", (dir / "two.bin").string(), "--original-filename", "one.exe",
                             "--internal-name", "one", "--product", "one"}).code, 0);
  EXPECT_EQ(file_read(dir / "one.bin"), file_read(dir / "two.bin"));
  EXPECT_EQ(file_read(dir / "one.exe"), file_read(dir / "two.exe"));
}

TEST_F(executable_test, linked_payload_is_taken_as_it_is) {
  std::string damaged = "QEW this is not a zstd frame at all";
  file_put(dir / "damaged.bin", damaged);
  run_result r = pack_run({"--link-payload", (dir / "damaged.bin").string(), "-o", (dir / "bad.exe").string(),
                           "--runtime", runtime_dir()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<unsigned char> exe = file_read(dir / "bad.exe");
  EXPECT_NE(find_bytes(exe, damaged), std::string::npos);
}

// The payload section of a launcher holds the payload and the texts where its header says, as
// the launcher reads them: read back here through the toolchain's objcopy, not the packer's code.
TEST_F(executable_test, the_payload_section_holds_the_payload_and_the_texts) {
  // A quote and a backslash in the directory, which the packer takes as any other.
  const std::string gen = "gen \"q\" \\b";
  fs::create_directories(dir / gen / "elsewhere");
  run_result r = pack_run({"app", "--skip-checks", "-o", gen + "/launcher.exe", "--payload-out", gen + "/launcher.bin",
                           "--company", "\xc3\x84pfel", "--version", "2.1", "--file-version", "2.1.0.3",
                           "--product-version", "9"},
                          dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<unsigned char> payload = file_read(dir / gen / "launcher.bin");
  decoded_payload decoded = payload_decode(payload);
  EXPECT_EQ(decoded.records.size(), 2u);

  run_result copy = program_run({TEST_OBJCOPY, "-O", "binary", "--only-section=" PAYLOAD_SECTION_NAME,
                                 "../launcher.exe", "section.bin"},
                                dir / gen / "elsewhere");
  ASSERT_EQ(copy.code, 0) << copy.err;
  std::vector<unsigned char> section = file_read(dir / gen / "elsewhere" / "section.bin");
  ASSERT_GE(section.size(), static_cast<std::size_t>(PAYLOAD_SECTION_HEADER_SIZE));
  EXPECT_EQ(std::string(section.begin(), section.begin() + PAYLOAD_SECTION_MAGIC_SIZE), "STOWPAY2");
  auto field = [&](int index) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | section.at(PAYLOAD_SECTION_MAGIC_SIZE + 8 * index + i);
    return value;
  };
  auto text_at = [&](int index) {
    std::u16string text;
    for (std::size_t at = field(index); section.at(at) | section.at(at + 1); at += 2)
      text.push_back(static_cast<char16_t>(section[at] | section[at + 1] << 8));
    return text;
  };
  EXPECT_EQ(field(PAYLOAD_SECTION_PAYLOAD_OFFSET) % 8, 0u);
  EXPECT_EQ(field(PAYLOAD_SECTION_PAYLOAD_LENGTH), payload.size());
  EXPECT_EQ(std::vector<unsigned char>(section.begin() + field(PAYLOAD_SECTION_PAYLOAD_OFFSET),
                                       section.begin() + field(PAYLOAD_SECTION_PAYLOAD_OFFSET) + payload.size()),
            payload);
  EXPECT_EQ(field(PAYLOAD_SECTION_TABLE_LENGTH), 0u);
  EXPECT_EQ(field(PAYLOAD_SECTION_FLAGS), 0u);
  EXPECT_EQ(text_at(PAYLOAD_SECTION_TEXT_build_text_company), u"\u00c4pfel");
  EXPECT_EQ(text_at(PAYLOAD_SECTION_TEXT_build_text_product), u"launcher");
  EXPECT_EQ(text_at(PAYLOAD_SECTION_TEXT_build_text_version), u"2.1");
  EXPECT_EQ(text_at(PAYLOAD_SECTION_TEXT_build_text_file_version), u"2.1.0.3");
  EXPECT_EQ(text_at(PAYLOAD_SECTION_TEXT_build_text_product_version), u"9");
  EXPECT_EQ(text_at(PAYLOAD_SECTION_TEXT_run_dir_template), u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
}
// The execution level lands in the manifest, and the run-directory template behind the payload,
// where --list reads it back.
TEST_F(executable_test, execution_level_and_run_directory_reach_the_launcher) {
  struct {
    std::vector<std::string> args;
    std::string level;
    std::string run_dir;
  } cases[] = {
      {{}, "asInvoker", "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"},
      {{"--execution-level", "asInvoker", "--run-dir", "{TEMP}\\myapp-{PID}-{RANDOM}"}, "asInvoker",
       "{TEMP}\\myapp-{PID}-{RANDOM}"},
      {{"--execution-level", "highestAvailable", "--run-dir", "C:\\Runs\\\xc3\xa9t\xc3\xa9_{TIME_US}"},
       "highestAvailable", "C:\\Runs\\\xc3\xa9t\xc3\xa9_{TIME_US}"},
      // Any case on the command line; the manifest's own spelling in the launcher.
      {{"--execution-level", "asinvoker"}, "asInvoker", "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"},
      {{"--execution-level", "REQUIREADMINISTRATOR"}, "requireAdministrator", "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    run_result r = pack("level.exe", c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<unsigned char> exe = file_read(dir / "level.exe");
    for (const char *level : {"asInvoker", "highestAvailable", "requireAdministrator"})
      EXPECT_EQ(find_bytes(exe, "<requestedExecutionLevel level=\"" + std::string(level) + "\" uiAccess=\"false\"/>") !=
                    std::string::npos,
                level == c.level)
          << level;
    run_result listed = pack_run({"--list", (dir / "level.exe").string()});
    EXPECT_EQ(listed.code, 0) << listed.err;
    // Behind the totals: the template, then what the image itself says. No packed file is a
    // program or DLL here, so no imports follow.
    std::string tail = listed.out.substr(listed.out.find(" entries, ") == std::string::npos
                                             ? 0
                                             : listed.out.find('\n', listed.out.find(" entries, ")) + 1);
    // The payload's id: the start of the BLAKE3 hash of the payload, the same for the same inputs.
    const std::string id_line = "\npayload id: ";
    std::size_t id_at = tail.find(id_line);
    ASSERT_NE(id_at, std::string::npos) << tail;
    std::string id = tail.substr(id_at + id_line.size(), 16);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(tail, "run directory: " + c.run_dir + id_line + id + "\nlauncher: console\nkept run directory: no\nicon: none\n" +
                        "manifest: execution level " + c.level + ", code page (the system's), long paths yes\n");
  }
}

// The payload id is the hash of the whole payload: two payloads the same for their first MiBs
// and different in their last byte get different ids; the same inputs, the same id.
TEST_F(executable_test, the_payload_id_covers_the_whole_payload) {
  // Random bytes do not compress: the payloads share their first 3 MiB.
  std::string data = bytes_pattern(3 << 20, 7);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] * 131 + (i * 2654435761u >> 13));
  auto id_of = [&](const std::string &exe) {
    run_result listed = pack_run({"--list", (dir / exe).string()});
    std::size_t at = listed.out.find("\npayload id: ");
    return at == std::string::npos ? std::string("(none)") : listed.out.substr(at + 13, 16);
  };
  file_put(dir / "app" / "lib" / "x.pyd", data);
  ASSERT_EQ(pack("a.exe", {"--level", "1", "--payload-out", (dir / "a.bin").string()}).code, 0);
  ASSERT_EQ(pack("a2.exe", {"--level", "1"}).code, 0);
  data.back() = static_cast<char>(data.back() ^ 1);
  file_put(dir / "app" / "lib" / "x.pyd", data);
  ASSERT_EQ(pack("b.exe", {"--level", "1", "--payload-out", (dir / "b.bin").string()}).code, 0);
  std::vector<unsigned char> a = file_read(dir / "a.bin"), b = file_read(dir / "b.bin");
  std::size_t same = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  ASSERT_GT(same, static_cast<std::size_t>(2 << 20)) << "the payloads differ early";
  EXPECT_EQ(id_of("a.exe"), id_of("a2.exe"));
  EXPECT_NE(id_of("a.exe"), id_of("b.exe"));
}

// The windowed launcher's settings land in its payload section's flags, where --list reads them
// back; a section of another layout or with a flag no packer sets is refused by name.
TEST_F(executable_test, windowed_settings_reach_the_launcher_and_its_listing) {
  const std::string box = "launcher: windowed (no console; its messages go to the console it was started from, else ";
  const std::string progress = "progress window: while a first start unpacks for over 0.5 s\n";
  struct {
    std::vector<std::string> args;
    std::uint64_t flags;
    std::string listed;
  } cases[] = {
      {{"--windowed"}, 0, box + "into a box)\n" + progress},
      {{"--windowed", "--quiet-errors"}, 1, box + "nowhere: --quiet-errors)\n" + progress},
      {{"--windowed", "--no-progress"}, 2, box + "into a box)\nprogress window: no (--no-progress)\n"},
      {{"--windowed", "--no-progress", "--quiet-errors"}, 3,
       box + "nowhere: --quiet-errors)\nprogress window: no (--no-progress)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(pack("windowed.exe", c.args).code, 0);
    std::vector<unsigned char> exe = file_read(dir / "windowed.exe");
    // The section starts at the magic's last occurrence: the launcher's code holds it too.
    std::size_t magic = std::string(exe.begin(), exe.end()).rfind("STOWPAY2");
    ASSERT_NE(magic, std::string::npos);
    std::size_t flags_at = magic + PAYLOAD_SECTION_MAGIC_SIZE + PAYLOAD_SECTION_FLAGS * PAYLOAD_SECTION_FIELD_WIDTH;
    EXPECT_EQ(exe.at(flags_at), c.flags);
    run_result listed = pack_run({"--list", (dir / "windowed.exe").string()});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("\n" + c.listed + "kept run directory: no\n"), std::string::npos) << listed.out;
  }

  std::vector<unsigned char> exe = file_read(dir / "windowed.exe");
  std::size_t magic = std::string(exe.begin(), exe.end()).rfind("STOWPAY2");
  struct {
    std::size_t at;
    unsigned char byte;
    std::string error;
  } damages[] = {
      {magic + PAYLOAD_SECTION_MAGIC_SIZE - 1, '1',
       "its payload section has layout 1, written by another version of stowaway-pack (this one reads layout 2); list "
       "it with that version"},
      {magic + PAYLOAD_SECTION_MAGIC_SIZE + PAYLOAD_SECTION_FLAGS * PAYLOAD_SECTION_FIELD_WIDTH, 4,
       "its payload section is damaged: its flags hold bits no launcher knows"},
  };
  for (const auto &d : damages) {
    SCOPED_TRACE(d.error);
    std::vector<unsigned char> damaged = exe;
    damaged.at(d.at) = d.byte;
    file_put(dir / "damaged.exe", std::string(damaged.begin(), damaged.end()));
    run_result listed = pack_run({"--list", (dir / "damaged.exe").string()});
    EXPECT_EQ(listed.code, 1);
    EXPECT_EQ(listed.err, "stowaway-pack: error: " + d.error + "\n");
  }
}

// The icon becomes the launcher's icon group, --code-page utf8 the manifest's active code page;
// --list reports both, and what each packed module imports from outside the payload.
TEST_F(executable_test, icon_code_page_and_outside_imports_reach_the_launcher_and_its_listing) {
  fs::remove_all(dir / "app");
  file_put(dir / "app" / "main.dll", pe_main_library({"VCRUNTIME140.dll", "dep.dll"}));
  std::vector<unsigned char> dep = file_read(pe_fixture("dep.dll"));
  file_put(dir / "app" / "dep.dll", std::string(dep.begin(), dep.end()));
  file_put(dir / "app" / "notes.txt", "MZ, but only text");
  file_put(dir / "app.ico", icon_bytes(1, 2, {{1128, 38}, {1128, 38 + 1128}}, 38 + 2 * 1128));
  run_result r = pack_run({(dir / "app").string(), "-o", (dir / "icon.exe").string(), "--runtime", runtime_dir(),
                           "--icon", (dir / "app.ico").string(), "--code-page", "utf8", "--system-dll",
                           "vcruntime140.dll"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<unsigned char> exe = file_read(dir / "icon.exe");
  // 14 is RT_GROUP_ICON, 3 RT_ICON: the group and its two images.
  EXPECT_EQ(resource_languages(exe, 14, 1).size(), 1u);
  EXPECT_EQ(resource_languages(exe, 3, 1).size(), 1u);
  EXPECT_EQ(resource_languages(exe, 3, 2).size(), 1u);
  EXPECT_NE(find_bytes(exe, "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                            "</activeCodePage>"),
            std::string::npos);

  run_result listed = pack_run({"--list", (dir / "icon.exe").string()});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("\nicon: yes\nmanifest: execution level asInvoker, code page UTF-8, long paths "
                            "yes\nimports from outside the payload:\n"
                            "  main.dll: KERNEL32.dll, VCRUNTIME140.dll (not a system DLL)\n  dep.dll: "),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("notes.txt:"), std::string::npos) << "text is no module, whatever it starts with";
  EXPECT_EQ(listed.out.find(" dep.dll,"), std::string::npos) << "packed, so not from outside";

  // Without the options: no icon group, no code page.
  ASSERT_EQ(pack_run({(dir / "app").string(), "-o", (dir / "plain.exe").string(), "--runtime", runtime_dir(),
                      "--system-dll", "vcruntime140.dll"})
                .code,
            0);
  std::vector<unsigned char> plain = file_read(dir / "plain.exe");
  EXPECT_TRUE(resource_languages(plain, 14, 1).empty());
  EXPECT_EQ(find_bytes(plain, "activeCodePage"), std::string::npos);
}

}  // namespace
