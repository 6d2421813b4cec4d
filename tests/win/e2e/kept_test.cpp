// Launchers that keep their run directory (packed with --cache): the first start extracts and
// keeps it; a later start uses it only when it passes the check against the table the launcher
// carries, and otherwise sets it aside and extracts afresh. Each test's scratch TEMP holds the
// kept directory ({TEMP}\kept_{PAYLOAD_ID}), so "nothing else left" means that directory alone.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: they build on its types.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/cache_table.h"
#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

// A file's identity and last write: what changes when extraction writes it again.
std::string file_stamp(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow) + "@" +
         std::to_string(info.ftLastWriteTime.dwHighDateTime) + ":" + std::to_string(info.ftLastWriteTime.dwLowDateTime);
}

// A checksum is no check against a person: XXH64 (what kept directories were once checked with)
// updates four 64-bit lanes per 32-byte stripe by an invertible step, so after any change to a
// file one later stripe can be chosen that brings the lanes back, and the file keeps its size
// and its XXH64. This forges such a file: original with patch at offset at, and the first
// all-zero stripe behind the patch (section padding, in a DLL) rewritten to restore the lanes.
// Empty when the file has no such stripe.
namespace xxh64 {
const uint64_t prime1 = 0x9E3779B185EBCA87ULL, prime2 = 0xC2B2AE3D27D4EB4FULL;
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
uint64_t round(uint64_t lane, uint64_t input) { return rotl(lane + input * prime2, 31) * prime1; }
// The multiplicative inverse of an odd number modulo 2^64 (Newton's iteration).
uint64_t inverse(uint64_t odd) {
  uint64_t x = odd;
  for (int i = 0; i < 6; i++) x *= 2 - odd * x;
  return x;
}
uint64_t read64(const std::string &bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
struct lanes {
  uint64_t v[4] = {prime1 + prime2, prime2, 0, 0 - prime1};  // seed 0
  void stripe(const std::string &bytes, size_t stripe) {
    for (int i = 0; i < 4; i++) v[i] = round(v[i], read64(bytes, stripe * 32 + 8 * i));
  }
};

std::string forge(const std::string &original, size_t at, const std::string &patch) {
  const size_t stripes = original.size() / 32;
  std::string forged = original;
  forged.replace(at, patch.size(), patch);
  size_t fix = (at + patch.size() + 31) / 32;
  while (fix < stripes && original.compare(fix * 32, 32, std::string(32, '\0')) != 0) fix++;
  if (fix >= stripes) return "";
  lanes wanted, found;
  for (size_t k = 0; k <= fix; k++) wanted.stripe(original, k);
  for (size_t k = 0; k < fix; k++) found.stripe(forged, k);
  for (int i = 0; i < 4; i++) {
    // round(found, x) == wanted  <=>  x = (rotr(wanted * prime1^-1, 31) - found) * prime2^-1
    uint64_t t = wanted.v[i] * inverse(prime1);
    uint64_t x = (((t >> 31) | (t << 33)) - found.v[i]) * inverse(prime2);
    for (int b = 0; b < 8; b++) forged[fix * 32 + 8 * i + b] = static_cast<char>(x >> (8 * b));
  }
  // Every lane as before behind the fixed stripe, and the length and the tail unchanged: the
  // same XXH64.
  found.stripe(forged, fix);
  for (int i = 0; i < 4; i++) {
    if (found.v[i] != wanted.v[i]) return "";
  }
  return forged;
}
}  // namespace xxh64

// Gives everyone full access to the entry at path, protected from what its folder passes on.
bool everyone_may_write(const std::wstring &path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                           nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, acl, nullptr);
  LocalFree(descriptor);
  return set == ERROR_SUCCESS;
}

class kept_run : public testing::Test {
 public:
  proc_result run(const wchar_t *launcher, const std::vector<std::wstring> &args) {
    proc_options options;
    options.env[L"TMP"] = temp_;
    options.env[L"TEMP"] = temp_;
    return proc_run_args(proc_sibling(launcher), args, options);
  }

 protected:
  void SetUp() override { temp_ = proc_scratch_dir(L"kept"); }
  void TearDown() override { proc_tree_remove(temp_); }
  // The one kept directory in TEMP, or "" when there is not exactly one entry there.
  std::wstring kept_dir() {
    std::vector<std::wstring> entries = dir_entries(temp_);
    if (entries.size() != 1 || entries[0].rfind(L"kept_", 0) != 0) return L"";
    return temp_ + L"\\" + entries[0];
  }
  std::wstring temp_;
};

// The first start extracts into a directory of its own and puts it in place; the second finds it
// as the check wants it and writes nothing: every file is the one the first start wrote. Both run
// the application as the launcher always has (argv[0] the launcher's own path).
TEST_F(kept_run, the_second_start_uses_the_kept_directory_and_writes_nothing) {
  proc_result first = run(L"e2e_kept.exe", {L"where", L"helper", L"read=data\\sub dir\\note.txt"});
  EXPECT_EQ(first.exit_code, 0u) << first.err;
  const std::wstring kept = kept_dir();
  ASSERT_FALSE(kept.empty()) << "TEMP holds more or less than the kept directory";
  EXPECT_EQ(line_value(first.out, "main"), proc_narrow(kept + L"\\main.dll"));
  const std::string main_stamp = file_stamp(kept + L"\\main.dll");
  const std::string note_stamp = file_stamp(kept + L"\\data\\sub dir\\note.txt");

  proc_result second = run(L"e2e_kept.exe", {L"where", L"helper", L"read=data\\sub dir\\note.txt", L"args"});
  EXPECT_EQ(second.exit_code, 0u) << second.err;
  EXPECT_EQ(line_value(second.out, "main"), proc_narrow(kept + L"\\main.dll"));
  EXPECT_NE(second.out.find("helper: found beside main.dll\r\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("read: packed data, two levels down\r\n"), std::string::npos) << second.out;
  EXPECT_EQ(line_value(second.out, "argv[0]"), proc_narrow(proc_sibling(L"e2e_kept.exe")));
  EXPECT_EQ(file_stamp(kept + L"\\main.dll"), main_stamp);
  EXPECT_EQ(file_stamp(kept + L"\\data\\sub dir\\note.txt"), note_stamp);
  EXPECT_EQ(kept_dir(), kept);
}

// A packed program, kept the same way, runs from the kept directory on the second start too.
TEST_F(kept_run, a_kept_program_runs_again_from_the_kept_directory) {
  proc_result first = run(L"e2e_program_kept.exe", {L"where", L"data", L"exit=3"});
  EXPECT_EQ(first.exit_code, 3u) << first.err;
  const std::wstring kept = kept_dir();
  ASSERT_FALSE(kept.empty());
  const std::string stamp = file_stamp(kept + L"\\program_app.exe");
  proc_result second = run(L"e2e_program_kept.exe", {L"where", L"data", L"exit=4"});
  EXPECT_EQ(second.exit_code, 4u) << second.err;
  EXPECT_EQ(line_value(second.out, "program"), proc_narrow(kept + L"\\program_app.exe"));
  EXPECT_EQ(line_value(second.out, "data"), "packed beside the program");
  EXPECT_EQ(file_stamp(kept + L"\\program_app.exe"), stamp);
  EXPECT_EQ(kept_dir(), kept);
}

// Anything the check does not find as the table says sets the kept directory aside: it is
// removed and the start extracts afresh, and the run is right. Nothing of the tampered
// directory, and no directory of the start's own, stays beside the new kept one.
TEST_F(kept_run, a_kept_directory_that_does_not_pass_is_replaced_by_a_fresh_one) {
  struct tamper_case {
    const char *what;
    std::function<bool(const std::wstring &kept)> tamper;
  };
  const tamper_case cases[] = {
      {"a forged file of the same size and XXH64",
       [](const std::wstring &kept) {
         std::string bytes = file_read(kept + L"\\probe_helper.dll");
         std::string forged = xxh64::forge(bytes, bytes.size() / 3, "forged by somebody else");
         return !forged.empty() && forged != bytes && file_write(kept + L"\\probe_helper.dll", forged);
       }},
      {"a byte changed, the size kept",
       [](const std::wstring &kept) {
         std::string bytes = file_read(kept + L"\\probe_helper.dll");
         bytes[bytes.size() / 2] ^= 1;
         return file_write(kept + L"\\probe_helper.dll", bytes);
       }},
      {"a file cut short",
       [](const std::wstring &kept) {
         std::string bytes = file_read(kept + L"\\probe_helper.dll");
         return file_write(kept + L"\\probe_helper.dll", bytes.substr(0, bytes.size() - 1));
       }},
      {"bytes appended, the start unchanged",
       [](const std::wstring &kept) {
         std::string bytes = file_read(kept + L"\\probe_helper.dll");
         return file_write(kept + L"\\probe_helper.dll", bytes + "appended");
       }},
      {"a file missing", [](const std::wstring &kept) { return DeleteFileW((kept + L"\\probe_helper.dll").c_str()) != 0; }},
      {"a file added", [](const std::wstring &kept) { return file_write(kept + L"\\planted.dll", "MZ planted"); }},
      {"a directory added", [](const std::wstring &kept) { return CreateDirectoryW((kept + L"\\planted").c_str(), nullptr) != 0; }},
      {"an access list that lets everyone write", [](const std::wstring &kept) { return everyone_may_write(kept); }},
      {"a file's access list that lets everyone write",
       [](const std::wstring &kept) { return everyone_may_write(kept + L"\\probe_helper.dll"); }},
      {"a folder's access list that lets everyone write",
       [](const std::wstring &kept) { return everyone_may_write(kept + L"\\data\\sub dir"); }},
  };
  for (const tamper_case &c : cases) {
    SCOPED_TRACE(c.what);
    proc_tree_remove(temp_);
    CreateDirectoryW(temp_.c_str(), nullptr);
    proc_result first = run(L"e2e_kept.exe", {L"out=first"});
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    const std::wstring kept = kept_dir();
    ASSERT_FALSE(kept.empty());
    const std::string stamp = file_stamp(kept + L"\\main.dll");
    ASSERT_TRUE(c.tamper(kept));

    proc_result second = run(L"e2e_kept.exe", {L"helper", L"read=data\\sub dir\\note.txt"});
    EXPECT_EQ(second.exit_code, 0u) << second.err;
    EXPECT_EQ(second.out, "helper: found beside main.dll\r\nread: packed data, two levels down\r\n");
    EXPECT_EQ(kept_dir(), kept);
    // Extracted afresh: main.dll, which nobody touched, is a new file.
    EXPECT_NE(file_stamp(kept + L"\\main.dll"), stamp);
    EXPECT_FALSE(file_exists(kept + L"\\planted.dll"));
    EXPECT_FALSE(file_exists(kept + L"\\planted"));
  }
}

// The whole digest is compared: a launcher whose table gives probe_helper.dll a hash that differs
// from the file's in its last byte alone never uses the kept directory, and extracts afresh at
// every start. (Nobody can make a file whose BLAKE3 hash differs from another's in chosen bits;
// the launcher's table is changed instead.)
TEST_F(kept_run, a_digest_that_differs_in_any_byte_fails_the_check) {
  std::string launcher = file_read(proc_sibling(L"e2e_kept.exe"));
  std::string name;
  for (char c : std::string("probe_helper.dll")) name += std::string(1, c) + '\0';
  name += std::string(2, '\0');
  // The table is the last place the name is written as UTF-16 (it lies behind the payload).
  const std::size_t at = launcher.rfind(name);
  ASSERT_NE(at, std::string::npos);
  const std::size_t last_hash_byte = at + name.size() + CACHE_TABLE_SIZE_WIDTH + CACHE_TABLE_HASH_WIDTH - 1;
  ASSERT_LT(last_hash_byte, launcher.size());
  launcher[last_hash_byte] ^= 0x80;
  const std::wstring copy_dir = proc_scratch_dir(L"kept-launcher");
  ASSERT_TRUE(file_write(copy_dir + L"\\e2e_kept.exe", launcher));
  proc_options options;
  options.env[L"TMP"] = temp_;
  options.env[L"TEMP"] = temp_;
  proc_result first = proc_run_args(copy_dir + L"\\e2e_kept.exe", {L"out=first"}, options);
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  const std::wstring kept = kept_dir();
  ASSERT_FALSE(kept.empty());
  const std::string stamp = file_stamp(kept + L"\\main.dll");
  proc_result second = proc_run_args(copy_dir + L"\\e2e_kept.exe", {L"out=second"}, options);
  EXPECT_EQ(second.exit_code, 0u) << second.err;
  EXPECT_EQ(second.out, "second\r\n");
  EXPECT_NE(file_stamp(kept + L"\\main.dll"), stamp) << "the kept directory was used";
  proc_tree_remove(copy_dir);
}

// While a start runs from the kept directory, the modules it checked stay held: nobody can open
// one for writing, not even one the application has not loaded (probe_plugin.dll), so what was
// checked is what runs. Once the run has ended the file is an ordinary file again.
TEST_F(kept_run, a_checked_module_cannot_be_written_while_a_start_runs_from_it) {
  proc_result first = run(L"e2e_kept.exe", {L"out=first"});
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  const std::wstring kept = kept_dir();
  ASSERT_FALSE(kept.empty());
  const std::wstring plugin = kept + L"\\probe_plugin.dll";
  auto open_for_writing = [&] {
    return CreateFileW(plugin.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  {
    proc_options options;
    options.env[L"TMP"] = temp_;
    options.env[L"TEMP"] = temp_;
    proc_peer peer(proc_sibling(L"e2e_kept.exe"), L"wait", "waiting", options);
    HANDLE writer = open_for_writing();
    DWORD error = GetLastError();
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a kept module was opened for writing during a run";
    EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }
  HANDLE writer = open_for_writing();
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

// Copies beside the kept directory that no start uses any more (set aside by a start that could
// not remove them, or left by one killed outright) are removed by the next start that may; one
// that a live start holds (its own copy, being filled) stays, and so do names of another form.
TEST_F(kept_run, copies_left_beside_the_kept_directory_are_removed_unless_in_use) {
  proc_result first = run(L"e2e_kept.exe", {L"out=first"});
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  const std::wstring kept = kept_dir();
  ASSERT_FALSE(kept.empty());
  const std::wstring left = kept + L".AbCdEfGh-_0", held = kept + L".ZyXwVuTs123", other = kept + L".old";
  for (const std::wstring &dir : {left, held, other}) {
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(file_write(dir + L"\\sub\\main.dll", "MZ left behind"));
  }
  // As a live start holds its own copy: without delete sharing (and for traversal, which share
  // modes apply to; they do not to an open for attributes alone).
  HANDLE holder = CreateFileW(held.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  proc_result second = run(L"e2e_kept.exe", {L"out=second"});
  EXPECT_EQ(second.exit_code, 0u) << second.err;
  EXPECT_EQ(second.out, "second\r\n");
  EXPECT_FALSE(file_exists(left));
  EXPECT_TRUE(file_exists(held + L"\\sub\\main.dll"));
  EXPECT_TRUE(file_exists(other + L"\\sub\\main.dll"));
  CloseHandle(holder);
  proc_result third = run(L"e2e_kept.exe", {L"out=third"});
  EXPECT_EQ(third.exit_code, 0u) << third.err;
  EXPECT_FALSE(file_exists(held));
  EXPECT_TRUE(file_exists(kept + L"\\main.dll"));
}

// Eight first starts at once: each fills a directory of its own; the first to put its own in
// place wins, the others check the winner's, use it and remove their own. All run right, and
// one kept directory is left.
TEST_F(kept_run, concurrent_first_starts_all_succeed_and_leave_one_kept_directory) {
  struct start {
    kept_run *test;
    proc_result result;
  };
  start starts[8];
  HANDLE threads[8];
  for (int i = 0; i < 8; i++) {
    starts[i].test = this;
    threads[i] = CreateThread(
        nullptr, 0,
        [](void *argument) -> DWORD {
          start *s = static_cast<start *>(argument);
          s->result = s->test->run(L"e2e_kept.exe", {L"helper"});
          return 0;
        },
        &starts[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  WaitForMultipleObjects(8, threads, TRUE, INFINITE);
  for (int i = 0; i < 8; i++) {
    CloseHandle(threads[i]);
    EXPECT_EQ(starts[i].result.exit_code, 0u) << i << ": " << starts[i].result.out << starts[i].result.err;
    EXPECT_EQ(starts[i].result.out, "helper: found beside main.dll\r\n") << i;
  }
  EXPECT_FALSE(kept_dir().empty()) << "TEMP holds more or less than the kept directory";
}

}  // namespace
