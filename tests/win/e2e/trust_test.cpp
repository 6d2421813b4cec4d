// What a run trusts stays put while it runs. Another program of the same user (racer.cpp)
// races a live run of a launcher whose extraction takes a while (e2e_big.exe: the probe and
// 512 MB of data): it renames the launcher, renames and replaces the run directory or a folder
// above it, or plants a hard link at a name not yet written. Nothing foreign may run or be
// loaded, nothing outside the run directory may change, and nothing of the run may stay. Then
// the extremes of a launcher's surroundings: a launcher at a very long path, and a very long
// temporary directory, for a main library and for a packed program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"

namespace {

// A launcher's environment: TMP and TEMP at temp, none of the run's own variables.
proc_options launcher_options(const std::wstring &temp) {
  proc_options options;
  options.env[L"TMP"] = temp;
  options.env[L"TEMP"] = temp;
  for (const wchar_t *name : {L"TOLVAR_ONEFILE_PARENT", L"TOLVAR_ONEFILE_START", L"TOLVAR_ONEFILE_TIME_US",
                              L"TOLVAR_ONEFILE_RANDOM", L"TOLVAR_ONEFILE_DIRECTORY", L"TOLVAR_ORIGINAL_ARGV0"}) {
    options.env[name] = std::nullopt;
  }
  return options;
}

struct racer_job {
  std::vector<std::wstring> args;
  proc_result result;
};

DWORD WINAPI racer_run(void *argument) {
  racer_job *job = static_cast<racer_job *>(argument);
  job->result = proc_run_args(proc_sibling(L"e2e_racer.exe"), job->args);
  return 0;
}

struct race {
  proc_result launcher;
  proc_result racer;
};

// Starts the racer, which waits for the run directory to appear in watch, then runs launcher
// with TEMP at watch, and waits for both.
race race_run(const std::wstring &launcher, const std::wstring &watch,
              const std::vector<std::wstring> &racer_args,
              const std::vector<std::wstring> &launcher_args = {L"out=started"}) {
  racer_job job;
  job.args = {watch};
  job.args.insert(job.args.end(), racer_args.begin(), racer_args.end());
  HANDLE thread = CreateThread(nullptr, 0, racer_run, &job, 0, nullptr);
  race r;
  r.launcher = proc_run_args(launcher, launcher_args, launcher_options(watch));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  r.racer = job.result;
  return r;
}

// A scratch directory of the test's own, with watch (the launcher's TEMP) inside; removed
// however the test ends.
class race_test : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = proc_scratch_dir(L"race");
    watch_ = scratch_ + L"\\tmp";
    ASSERT_TRUE(CreateDirectoryW(watch_.c_str(), nullptr));
  }
  void TearDown() override { proc_tree_remove(scratch_); }
  std::wstring scratch_, watch_;
  // A main library without run_code: loaded, it would end the run with "Error, DLL entry
  // point not found.".
  const std::wstring plant_ = proc_sibling(L"handoff_fixtures\\fixture_no_export.dll");
};

// The launcher is held without delete sharing until its child exists: it cannot be renamed, so
// no other program can take its place and be started as the child, with the launcher's rights.
TEST_F(race_test, the_launcher_cannot_be_renamed_before_its_child_starts) {
  const std::wstring launcher = scratch_ + L"\\app.exe";
  ASSERT_TRUE(CopyFileW(proc_sibling(L"e2e_big.exe").c_str(), launcher.c_str(), FALSE));
  race r = race_run(launcher, watch_, {L"rename-launcher", launcher, proc_sibling(L"e2e_racer.exe")});
  EXPECT_EQ(r.racer.out, "rename-launcher 0 32\r\n");  // ERROR_SHARING_VIOLATION
  EXPECT_EQ(r.launcher.exit_code, 0u) << r.launcher.out << r.launcher.err;
  EXPECT_EQ(r.launcher.out, "started\r\n");
  EXPECT_FALSE(file_exists(launcher + L".old"));
  EXPECT_TRUE(dir_entries(watch_).empty());
}

// The run directory is held without delete sharing from its creation on: it cannot be renamed
// away and replaced by a directory holding another main library.
TEST_F(race_test, the_run_directory_cannot_be_renamed_and_replaced) {
  race r = race_run(proc_sibling(L"e2e_big.exe"), watch_, {L"replace-run-dir", plant_});
  EXPECT_EQ(r.racer.out, "replace-run-dir 0 32\r\n");
  EXPECT_EQ(r.launcher.exit_code, 0u) << r.launcher.out << r.launcher.err;
  EXPECT_EQ(r.launcher.out, "started\r\n");
  EXPECT_TRUE(dir_entries(watch_).empty());
}

// A folder above the run directory (here the temporary folder itself) cannot be renamed and
// rebuilt with a run directory of the same name holding another main library: every folder
// above is held from right before the run directory is made until it is removed, so the child,
// which loads its main library by path, loads the run's. (Without the holds, Wine lets such a
// folder go, and Windows too once nothing below it is open.)
TEST_F(race_test, a_folder_above_the_run_directory_cannot_be_moved_away_while_the_run_lives) {
  race r = race_run(proc_sibling(L"e2e_big.exe"), watch_, {L"move-parent", plant_});
  EXPECT_EQ(r.racer.out, "move-parent 0 32\r\n");
  EXPECT_EQ(r.launcher.exit_code, 0u) << r.launcher.out << r.launcher.err;
  EXPECT_EQ(r.launcher.out, "started\r\n");
  EXPECT_TRUE(dir_entries(watch_).empty());
}

// A kept run directory is used as it was checked: from before the check until the launcher ends,
// the folders above it (here the temporary folder, where a product's folder would be) and the
// folders below it are held, so another program can neither rename the folder above and put a
// copy with another main library in its place (which the library's load by path would then
// take), nor swap a folder of data files for its own. The first start makes the kept directory
// (the probe and 512 MB, whose check takes a while); each later start races a program that
// attacks once the start has made its own copy beside the kept one, right before the check.
TEST_F(race_test, a_kept_run_directory_cannot_be_swapped_between_its_check_and_its_use) {
  const std::wstring launcher = proc_sibling(L"e2e_big_kept.exe");
  proc_result first = proc_run_args(launcher, {L"out=first"}, launcher_options(watch_));
  ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
  std::vector<std::wstring> kept = dir_entries(watch_);
  ASSERT_EQ(kept.size(), 1u);

  race parent = race_run(launcher, watch_, {L"kept-move-parent", L"0", plant_});
  EXPECT_EQ(parent.racer.out, "move-parent 0 32\r\n");  // ERROR_SHARING_VIOLATION
  EXPECT_EQ(parent.launcher.exit_code, 0u) << parent.launcher.out << parent.launcher.err;
  EXPECT_EQ(parent.launcher.out, "started\r\n");
  EXPECT_EQ(dir_entries(watch_), kept);

  // A moment later, once the check has reached the data folder, which it holds from then on; the
  // application reads a data file a second after its start, so that a swap would show.
  race subdir = race_run(launcher, watch_, {L"kept-move-subdir", L"100", L"data", L"1.bin"},
                         {L"sleep=1000", L"read=data\\1.bin"});
  EXPECT_EQ(subdir.racer.out, "kept-move-subdir 0 32\r\n");
  EXPECT_EQ(subdir.launcher.exit_code, 0u) << subdir.launcher.err;
  EXPECT_EQ(subdir.launcher.out.rfind("read: AAAA", 0), 0u) << subdir.launcher.out.substr(0, 80);
  EXPECT_EQ(dir_entries(watch_), kept);
  EXPECT_EQ(dir_entries(watch_ + L"\\" + kept[0] + L"\\data").size(), 8u);
}

// The last check before the child's start: the run directory's path must still name the
// directory the run made. A launcher that lets go of its holds above the run directory right
// before the check has its folder renamed and replaced, with another main library in a directory
// of the run directory's name (moved_before_child.cpp): the check refuses the start, so no
// process is created and the planted library is never loaded. (A system that refuses the rename
// with the run directory open below it cannot meet the case: the run then goes on as ever.)
TEST_F(race_test, a_run_directory_path_that_names_another_directory_starts_no_child) {
  proc_options options = launcher_options(watch_);
  options.env[L"STOWAWAY_TEST_PLANT"] = plant_;
  proc_result r = proc_run_args(proc_sibling(L"e2e_moved.exe"), {L"out=started"}, options);
  if (r.err.rfind("moved=0", 0) == 0) {
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "started\r\n");
    GTEST_SKIP() << "the folder above an open run directory cannot be renamed here";
  }
  const std::string said = "moved=1\r\nError, the run directory '" + proc_narrow(watch_) + "\\moved_";
  EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
  const std::string said_end = "' was moved or replaced.\r\n";
  EXPECT_TRUE(r.err.size() > said_end.size() &&
              r.err.compare(r.err.size() - said_end.size(), said_end.size(), said_end) == 0)
      << r.err;
  EXPECT_EQ(r.err.find("creating a process"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
}

// Every file is made new: a hard link planted at the name of a file not yet written stops the
// run with the open failure, and the link's target, outside the run directory, keeps its bytes.
TEST_F(race_test, a_hard_link_planted_at_a_name_not_yet_written_is_never_written_through) {
  const std::wstring target = scratch_ + L"\\outside.txt";
  ASSERT_TRUE(file_write(target, "outside"));
  race r = race_run(proc_sibling(L"e2e_big.exe"), watch_, {L"hardlink", L"data\\8.bin", target});
  EXPECT_EQ(r.racer.out, "hardlink 1 0\r\n");
  EXPECT_EQ(r.launcher.exit_code, 2u) << r.launcher.out;
  EXPECT_EQ(r.launcher.out, "");
  const std::string err_end = "\\data\\8.bin' for writing.\r\n";
  EXPECT_EQ(r.launcher.err.rfind("Error, failed to open '" + proc_narrow(watch_) + "\\endings_", 0), 0u) << r.launcher.err;
  EXPECT_TRUE(r.launcher.err.size() > err_end.size() &&
              r.launcher.err.compare(r.launcher.err.size() - err_end.size(), err_end.size(), err_end) == 0)
      << r.launcher.err;
  EXPECT_EQ(file_read(target), "outside");
  EXPECT_TRUE(dir_entries(watch_).empty());
}

// A temporary directory of 300 characters, as TMP and TEMP may hold whatever their length: the
// run unpacks below it and leaves it clean. (The system's own temporary-path query refuses
// values of 260 characters or more.)
TEST(extremes, a_temporary_directory_of_300_characters_serves_the_run) {
  const std::wstring scratch = proc_scratch_dir(L"long-temp");
  std::wstring temp = scratch;
  while (temp.size() + 101 < 300) temp += L"\\" + std::wstring(100, L't');
  temp += L"\\" + std::wstring(300 - temp.size() - 1, L'u');
  ASSERT_EQ(temp.size(), 300u);
  proc_result r = proc_run_args(proc_sibling(L"e2e_probe.exe"), {L"where", L"out=started"},
                                launcher_options(temp));
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out.rfind("main=" + proc_narrow(temp) + "\\onefile_", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("started\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(dir_entries(temp).empty());
  proc_tree_remove(scratch);
}

// Makes path (absolute, of any length) and every folder above it that is missing.
bool dir_chain_make(const std::wstring &path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW((L"\\\\?\\" + path.substr(0, at)).c_str(), nullptr);
  }
  return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) ||
         GetLastError() == ERROR_ALREADY_EXISTS;
}

// The packed program's launchers: unpacking afresh, and keeping its run directory
// ({TEMP}\kept_{PAYLOAD_ID}).
struct program_launcher {
  const wchar_t *name;
  bool kept;
};
const program_launcher program_launchers[] = {{L"e2e_program.exe", false},
                                              {L"e2e_program_kept.exe", true}};

// A packed program below a temporary directory of 250 characters (folders of 100): its path in
// the run directory is past MAX_PATH, which process creation does not take, so it is started
// through the run directory's short form. It runs as anywhere else, finding the library beside
// it and the data below it through its own path, and its exit code is the launcher's; TEMP is
// left empty, or holding the kept directory alone, whose program the second kept start ran.
TEST(extremes, a_packed_program_below_a_temporary_directory_of_250_characters_runs) {
  for (const program_launcher &launcher : program_launchers) {
    SCOPED_TRACE(proc_narrow(launcher.name));
    const std::wstring scratch = proc_scratch_dir(L"long-temp-program");
    std::wstring temp = scratch;
    while (temp.size() + 101 < 250) temp += L"\\" + std::wstring(100, L't');
    temp += L"\\" + std::wstring(250 - temp.size() - 1, L'u');
    ASSERT_EQ(temp.size(), 250u);
    ASSERT_TRUE(dir_chain_make(temp));
    // A kept launcher's first start unpacks, the second uses what the first kept.
    std::string program;
    for (unsigned code : {5u, 6u}) {
      if (code == 6u && !launcher.kept) break;
      proc_result r = proc_run_args(proc_sibling(launcher.name),
                                    {L"where", L"dep", L"data", L"exit=" + std::to_wstring(code)},
                                    launcher_options(temp));
      EXPECT_EQ(r.exit_code, code) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(line_value(r.out, "dep"), "found beside the program");
      EXPECT_EQ(line_value(r.out, "data"), "packed beside the program");
      program = line_value(r.out, "program");
      EXPECT_LT(program.size(), size_t{MAX_PATH}) << program;
      EXPECT_EQ(program.size() > 16 ? program.substr(program.size() - 16) : "", "\\program_app.exe")
          << program;
    }
    std::vector<std::wstring> left = dir_entries(temp);
    if (launcher.kept) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].rfind(L"kept_", 0), 0u) << proc_narrow(left[0]);
      EXPECT_TRUE(file_same(proc_wide(program), temp + L"\\" + left[0] + L"\\program_app.exe"))
          << program;
    } else {
      EXPECT_TRUE(left.empty());
    }
    proc_tree_remove(scratch);
  }
}

// Below a temporary directory of folders whose names are short already (eight digits), even the
// run directory's short form leaves the program's path past MAX_PATH: the run is refused with a
// line that names the path, before anything is unpacked (a kept directory would have been put
// in place by then), and TEMP is left empty.
TEST(extremes, a_packed_program_that_no_path_could_start_is_refused_before_unpacking) {
  for (const program_launcher &launcher : program_launchers) {
    SCOPED_TRACE(proc_narrow(launcher.name));
    const std::wstring scratch = proc_scratch_dir(L"long-temp-refused");
    std::wstring temp = scratch;
    while (temp.size() < 300) temp += L"\\12345678";
    ASSERT_TRUE(dir_chain_make(temp));
    proc_result r =
        proc_run_args(proc_sibling(launcher.name), {L"out=started"}, launcher_options(temp));
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    const std::string start = "Error, the program path '" + proc_narrow(temp) +
                              (launcher.kept ? "\\kept_" : "\\onefile_");
    const std::string end = "\\program_app.exe' is too long to be started.\r\n";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.size() > end.size() &&
                r.err.compare(r.err.size() - end.size(), end.size(), end) == 0)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(dir_entries(temp).empty());
    EXPECT_TRUE(file_exists(temp));
    proc_tree_remove(scratch);
  }
}

}  // namespace
