// The extraction, in this process: each case maps a payload file, extracts it into a run
// directory as the parent run does (or reads the main program's name as the child run does),
// and compares the failure returned, the main program's path and what arrived on disk. The
// program is linked with the wraps of watch.h, which refuse the decoder thread or watch the
// files being written where a case asks. What ends a process (an abnormal end) is watched from
// outside, through the payload driver (tests/win/common/payload_driver.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "common/entry_name.h"
#include "common/payload_format.h"
#include "payload/extract.h"
#include "payload/extract_internal.h"
#include "payload/reader.h"
#include "run_dir/run_dir.h"
#include "run_dir/run_dir_internal.h"
#include "support/capacity.h"
#include "tests/common/entry_name_cases.h"
#include "tests/win/common/files.h"
#include "tests/win/common/proc.h"
#include "tests/win/payload/payload_test.h"
#include "tests/win/payload/watch.h"

namespace {

struct tree_file {
  const wchar_t *name;
  unsigned long long size;
  const char *crc;
};
const tree_file kTree[] = {EXTRACT_TREE_FILES};

// Long paths go through the extended-length form, which real Windows needs beyond MAX_PATH.
std::wstring long_form(const std::wstring &path) { return L"\\\\?\\" + path; }

// Every file below root, by path relative to root, with its bytes.
void files_collect(const std::wstring &root, const std::wstring &relative,
                   std::map<std::wstring, std::string> *files) {
  std::wstring dir = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(long_form(dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      files_collect(root, path, files);
    } else {
      (*files)[path] = file_read(root + L"\\" + path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::map<std::wstring, std::string> files_below(const std::wstring &root) {
  std::map<std::wstring, std::string> files;
  files_collect(root, L"", &files);
  return files;
}

// The packed tree's files as name -> "size crc", for comparison with what arrived.
std::map<std::wstring, std::string> tree_expected() {
  std::map<std::wstring, std::string> expected;
  for (const tree_file &file : kTree) {
    expected[file.name] = std::to_string(file.size) + " " + file.crc;
  }
  return expected;
}

std::map<std::wstring, std::string> tree_arrived(const std::wstring &root) {
  std::map<std::wstring, std::string> arrived;
  for (const auto &[name, bytes] : files_below(root)) {
    arrived[name] = std::to_string(bytes.size()) + " " + crc32_text(bytes);
  }
  return arrived;
}

// A payload file that extract_fixtures.sh wrote, beside the directory of the test programs.
std::wstring fixture_path(const std::wstring &fixture) {
  return proc_sibling(L"..\\payload\\extract_fixtures\\" + fixture + L".payload");
}

// How a case runs the payload: as the parent run, its stream decoded ahead on the reader's
// thread; as a parent run whose decoder thread cannot be had, the stream then staying on the
// caller's thread; or as the child run, which only reads the main program's name.
enum extract_role { ROLE_PARENT, ROLE_PARENT_NO_THREAD, ROLE_CHILD };

// The outcome of a run that returned: the main program's path and, for a parent run, the size
// of the known-directory list.
std::string extract_ok(const std::wstring &main_path, int known) {
  return "main " + proc_narrow(main_path) + ", known " + std::to_string(known);
}
std::string child_ok(const std::wstring &main_path) { return "main " + proc_narrow(main_path); }

// Lets go of what the run directory value holds (the directory, the folders above it), which a
// launcher lets go of by ending, without removing anything: the case looks at the disk next.
void run_dir_let_go(run_dir *dir) {
  if (dir->held != NULL) CloseHandle(dir->held);
  dir->held = NULL;
  for (int i = 0; i < dir->ancestors_held_count; i++) CloseHandle(dir->ancestors_held[i]);
  dir->ancestors_held_count = 0;
  for (int i = 0; i < dir->ancestors_made_count; i++) {
    if (dir->ancestors_made[i].held != NULL) CloseHandle(dir->ancestors_made[i].held);
    dir->ancestors_made[i].held = NULL;
  }
}

// Runs fixture in role with run_path as the run directory, as the launcher does: payload_open,
// then for the parent the run directory's creation (it must be new), payload_extract_begin and
// payload_extract, for the child payload_main_name_read; then lets go of everything, whatever the
// outcome, so that the next case starts from the same reader and the disk can be looked at.
// Returns the first failure (failure_describe) or extract_ok / child_ok.
std::string extraction_run(const std::wstring &fixture, const std::wstring &run_path,
                           extract_role role) {
  static run_dir dir;
  static wchar_t main_name[PAYLOAD_FORMAT_NAME_CAPACITY];
  static wchar_t main_path[PATH_CAPACITY];
  fixture_mapped payload(fixture_path(fixture));
  if (payload.bytes == nullptr) return "no fixture";
  run_dir_init(&dir);
  run_dir_adopt(&dir, run_path.c_str(), false);
  failure outcome = payload_open(payload.bytes, payload.length);
  const bool opened = !failed(outcome);
  if (opened && role == ROLE_CHILD) {
    outcome = payload_main_name_read(main_name);
  } else if (opened) {
    outcome = run_dir_create(&dir);
    if (!failed(outcome)) {
      watch_thread_refusals = 0;
      watch_thread_refused = role == ROLE_PARENT_NO_THREAD;
      outcome = payload_extract_begin(main_name);
      watch_thread_refused = false;
      // The thread was asked for, and refused: the stream stays on this thread.
      if (role == ROLE_PARENT_NO_THREAD) {
        EXPECT_EQ(watch_thread_refusals, 1);
      }
    }
    if (!failed(outcome)) outcome = payload_extract(dir.path, dir.held, main_name);
  }
  std::string text = failure_describe(outcome);
  if (!failed(outcome)) {
    payload_main_path(main_path, PATH_CAPACITY, dir.path, main_name);
    text = role == ROLE_CHILD ? child_ok(main_path) : extract_ok(main_path, dir_known_count());
  }
  payload_extract_abandon();
  if (opened) payload_close();
  run_dir_let_go(&dir);
  return text;
}

// The payload driver's extract mode on fixture, for what ends the process: the extraction in
// a process of its own, as the parent run or (flag --child) the child run.
proc_result driver_run(const std::wstring &fixture, const std::wstring &run_path,
                       const std::wstring &flag = L"") {
  std::vector<std::wstring> args = {L"extract", fixture_path(fixture), run_path};
  if (!flag.empty()) args.push_back(flag);
  return proc_run_args(proc_sibling(L"payload_driver.exe"), args);
}

// Removes a tree in extended-length form: the shell's removal stops at MAX_PATH, and a
// directory left behind would greet a later run that happens to get the same scratch name.
void tree_remove(const std::wstring &dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(long_form(dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        tree_remove(path);
      } else {
        DeleteFileW(long_form(path).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(long_form(dir).c_str());
}

class scratch_test : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = proc_scratch_dir(L"extract");
    run_ = scratch_ + L"\\run";
    ASSERT_TRUE(files_below(scratch_).empty() && !file_exists(run_)) << "scratch directory not fresh";
  }
  void TearDown() override { tree_remove(scratch_); }
  std::wstring scratch_, run_;
};

// --- The packed tree -------------------------------------------------------------------------

class extract_tree : public scratch_test {};

// Sizes 0, 1, one below, at and above 32 KiB, twice that and one byte, one larger than two of
// the blocks the parent decodes ahead into and enough behind it to fill every block again, two
// directory levels, names outside ASCII (one beyond the BMP). The run directory does not
// exist before; the run makes it first, as the launcher does. The list holds the directories
// made below it: dätä, sub and sub\deeper, and only those, however many extractions this
// process made before.
TEST_F(extract_tree, every_file_arrives_with_its_bytes) {
  for (extract_role role : {ROLE_PARENT, ROLE_PARENT_NO_THREAD}) {
    SCOPED_TRACE(role == ROLE_PARENT ? "decoder thread" : "caller's thread");
    EXPECT_EQ(extraction_run(L"tree", run_, role), extract_ok(run_ + L"\\main.dll", 3));
    EXPECT_EQ(tree_arrived(run_), tree_expected());
    tree_remove(run_);
  }
}

// While a file is being written nobody else may write to it or delete it (a program that did
// could change what the run loads as code), but anyone may read it. The watch opens each file
// again at its first write: every one of the tree's non-empty files is checked.
TEST_F(extract_tree, a_file_being_written_can_be_read_but_not_written_or_deleted) {
  watch_share_reset();
  watch_share_check = true;
  std::string outcome = extraction_run(L"tree", run_, ROLE_PARENT);
  watch_share_check = false;
  EXPECT_EQ(outcome, extract_ok(run_ + L"\\main.dll", 3));
  int non_empty = 0;
  for (const tree_file &file : kTree) non_empty += file.size > 0 ? 1 : 0;
  ASSERT_GT(non_empty, 0);
  EXPECT_EQ(watch_share.checked, non_empty);
  EXPECT_EQ(watch_share.write_refused, non_empty);
  EXPECT_EQ(watch_share.delete_refused, non_empty);
  EXPECT_EQ(watch_share.read_granted, non_empty);
  EXPECT_EQ(tree_arrived(run_), tree_expected());
}

// A run directory that exists already may have been prepared by someone else: it is refused
// before anything is written, and what it holds stays exactly as it was.
TEST_F(extract_tree, existing_run_directory_is_refused_and_left_alone) {
  ASSERT_TRUE(CreateDirectoryW(run_.c_str(), nullptr));
  ASSERT_TRUE(file_write(run_ + L"\\main.dll", std::string(100000, 'x')));
  ASSERT_TRUE(file_write(run_ + L"\\keep.txt", "stays"));
  const std::map<std::wstring, std::string> before = files_below(run_);

  EXPECT_EQ(extraction_run(L"tree", run_, ROLE_PARENT), "open: " + proc_narrow(run_));
  EXPECT_EQ(files_below(run_), before);
}

// The child run learns the main-library path and leaves the disk alone: no run directory,
// nothing in the scratch directory.
TEST_F(extract_tree, child_run_creates_nothing) {
  EXPECT_EQ(extraction_run(L"tree", run_, ROLE_CHILD), child_ok(run_ + L"\\main.dll"));
  EXPECT_FALSE(file_exists(run_));
  EXPECT_TRUE(dir_entries(scratch_).empty());
}

// --- Crafted streams -------------------------------------------------------------------------

struct crafted_case {
  const char *what;
  std::wstring fixture;
  std::string outcome;  // with "$RUN" for the run directory
  std::map<std::wstring, std::string> after;  // every file in the run directory afterwards
};

void PrintTo(const crafted_case &c, std::ostream *os) { *os << c.what; }

std::string run_substitute(std::string text, const std::wstring &run) {
  for (size_t at; (at = text.find("$RUN")) != std::string::npos;) {
    text.replace(at, 4, proc_narrow(run));
  }
  return text;
}

class extract_crafted : public scratch_test, public testing::WithParamInterface<crafted_case> {};

// Every case runs twice, as a parent run whose stream is decoded ahead on the reader's thread
// and as one whose thread could not be had, the stream then staying on the caller's thread:
// both must end alike and leave the same files, also before a failure.
TEST_P(extract_crafted, outcome_and_files) {
  const crafted_case &c = GetParam();
  for (extract_role role : {ROLE_PARENT, ROLE_PARENT_NO_THREAD}) {
    SCOPED_TRACE(role == ROLE_PARENT ? "decoder thread" : "caller's thread");
    EXPECT_EQ(extraction_run(c.fixture, run_, role), run_substitute(c.outcome, run_));
    EXPECT_EQ(files_below(run_), c.after);
    tree_remove(run_);
  }
}

const std::string kMain = "crafted main";
const std::string kMainOk = "main $RUN\\main.dll, known 0";

INSTANTIATE_TEST_SUITE_P(
    streams, extract_crafted,
    testing::Values(
        // a.txt comes twice: every file is made new, and the second record finds the name
        // taken, as it would a file someone else put there. The first stays as written.
        crafted_case{"repeated name", L"dup", "open: $RUN\\a.txt",
                     {{L"main.dll", kMain}, {L"a.txt", "first version, longer"}}},
        // Two spellings of one directory: made once, found again without regard to case.
        crafted_case{"directory named in two cases", L"case_dirs", "main $RUN\\main.dll, known 1",
                     {{L"main.dll", kMain}, {L"Lib\\a.txt", "first"}, {L"Lib\\b.txt", "second"}}},
        // The stream ends inside a record: the files before it stay written. b.txt was
        // already opened when its data ran out; its data is written straight from the
        // decoded stream, so what the stream held of it is there.
        crafted_case{"stream ends in the data", L"cut_data", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}, {L"b.txt", "0123456789"}}},
        crafted_case{"stream ends in a name", L"cut_name", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        crafted_case{"stream ends in a size", L"cut_size", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        // "blocked" is a file, written by the record before: inside the run directory only a
        // plain directory passes the directory step, so nothing is opened below it.
        crafted_case{"path component is a file", L"blocked", "open: $RUN\\blocked\\x.txt",
                     {{L"main.dll", kMain}, {L"blocked", "a file"}}},
        // A name leading out of the run directory is refused before its record is written.
        crafted_case{"name leaving the run directory", L"unsafe", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "kept"}}},
        crafted_case{"first name leaving the run directory", L"unsafe_first", kDecodeFailed, {}},
        // The frame goes on behind the end marker (see extract_fixtures.sh): its content checksum
        // is compared only once the frame has been read to its end after the end marker. The
        // bytes behind the marker mean nothing and are dropped; a checksum that fails stops the
        // run with every file written but before any child could load one.
        crafted_case{"frame with a checksum", L"check_ok", kMainOk,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        crafted_case{"checksum cut by one byte", L"check_cut1", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        crafted_case{"checksum cut by three bytes", L"check_cut3", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        crafted_case{"frame damaged under a checksum", L"check_flip", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        // The payload's layout as the packer writes it. What payload_open checks (a frame
        // without checksum, here decoding to altered content; a skippable frame first; a
        // trailer that does not hold its own offset) stops the run before any file; what
        // lies behind the frame, only once every file is written, still before any child
        // could load one. An empty frame first ends the stream before the first name, and the
        // frame behind it is never decoded.
        crafted_case{"frame without checksum, a content bit flipped", L"flag_flipped",
                     kDecodeFailed, {}},
        crafted_case{"skippable frame first", L"skippable_first", kDecodeFailed, {}},
        crafted_case{"trailer not holding its offset", L"trailer_wrong", kDecodeFailed, {}},
        crafted_case{"empty frame first", L"empty_first", kDecodeFailed, {}},
        crafted_case{"second frame behind the archive", L"two_frames", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        crafted_case{"skippable frame behind the archive", L"skippable_after", kDecodeFailed,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        crafted_case{"short archive", L"short", kMainOk,
                     {{L"main.dll", kMain}, {L"a.txt", "complete"}}},
        crafted_case{"name of 1024 units", L"name_1024", kDecodeFailed, {}},
        // The end marker first: no main program, so no payload the packer writes.
        crafted_case{"no record", L"no_record", kDecodeFailed, {}}),
    [](const testing::TestParamInfo<crafted_case> &info) { return case_name(info.param.what); });

class extract_paths : public scratch_test {};

// A frame that fails some 512 KiB into a record's data (fail_late in extract_fixtures.sh): the
// file keeps what was decoded before the failure, the same bytes whether the stream is decoded
// ahead on the reader's thread or stays on the caller's, and more than two 128 KiB windows of
// them (a decoder call that fails reports none of its output, so the thread, which fills its
// 1 MiB blocks a window at a time, must call the decoder as the caller's thread does).
TEST_F(extract_paths, a_frame_that_fails_late_leaves_the_same_bytes_on_both_paths) {
  std::string lines;
  for (int i = 1; i <= 200000; i++) lines += std::to_string(i) + "\n";
  std::map<std::wstring, std::string> after[2];
  for (int no_thread = 0; no_thread < 2; no_thread++) {
    SCOPED_TRACE(no_thread ? "caller's thread" : "decoder thread");
    EXPECT_EQ(extraction_run(L"fail_late", run_, no_thread ? ROLE_PARENT_NO_THREAD : ROLE_PARENT),
              kDecodeFailed);
    after[no_thread] = files_below(run_);
    tree_remove(run_);
    EXPECT_EQ(after[no_thread][L"main.dll"], kMain);
    const std::string &late = after[no_thread][L"late.txt"];
    EXPECT_GT(late.size(), 2u * 131072u);
    EXPECT_LT(late.size(), lines.size());
    EXPECT_EQ(late, lines.substr(0, late.size()));
  }
  EXPECT_EQ(after[0], after[1]);
}

class extract_limits : public scratch_test {};

// The name of the name_1023 fixture: four components of 255 units, 1023 units in all.
std::wstring name_1023() {
  const std::wstring part(255, L'n');
  return part + L"\\" + part + L"\\" + part + L"\\" + part;
}

// A file 509 directory levels deep (a name of 1023 units): the chain of missing directories
// is found one level at a time and created from the top down, without running out of stack.
// The run directory is given in extended-length form, which real Windows needs for paths
// beyond MAX_PATH (Wine accepts both forms).
TEST_F(extract_limits, file_many_levels_deep) {
  std::wstring run = long_form(run_);
  std::wstring deep;
  for (int i = 0; i < 509; i++) deep += L"d\\";
  deep += L"f.txt";
  // The 509 levels below the run directory.
  EXPECT_EQ(extraction_run(L"deep", run, ROLE_PARENT), extract_ok(run + L"\\main.dll", 509));
  std::map<std::wstring, std::string> expected = {{L"main.dll", kMain}, {deep, "deep"}};
  EXPECT_EQ(files_below(run_), expected);
}

// The child run reads only the first name, and checks it like the parent run: a main library
// outside the run directory is never loaded.
TEST_F(extract_limits, child_run_refuses_an_unsafe_first_name) {
  EXPECT_EQ(extraction_run(L"unsafe_first", run_, ROLE_CHILD), kDecodeFailed);
  EXPECT_TRUE(dir_entries(scratch_).empty());
}

// The child run reads no more than the first name, but opens the payload as the parent run
// does: a payload whose ends show that the packer did not write it is refused before the name
// is read, and nothing is made.
TEST_F(extract_limits, child_run_refuses_what_the_payload_ends_show) {
  for (const wchar_t *fixture : {L"flag_flipped", L"skippable_first", L"trailer_wrong"}) {
    SCOPED_TRACE(proc_narrow(fixture));
    EXPECT_EQ(extraction_run(fixture, run_, ROLE_CHILD), kDecodeFailed);
  }
  EXPECT_TRUE(dir_entries(scratch_).empty());
  // The same payload with its trailer intact is read.
  EXPECT_EQ(extraction_run(L"short", run_, ROLE_CHILD), child_ok(run_ + L"\\main.dll"));
}

// The name buffer's limit in the child run, which only builds the path: 1023 units pass whole.
TEST_F(extract_limits, name_of_1023_units_is_read_whole) {
  EXPECT_EQ(extraction_run(L"name_1023", run_, ROLE_CHILD), child_ok(run_ + L"\\" + name_1023()));
  EXPECT_EQ(extraction_run(L"name_1024", run_, ROLE_CHILD), kDecodeFailed);
}

// Run directory + "\" + name with its terminator at 4096 units fits; one unit more is an
// abnormal end before anything of that record reaches the disk, in either role, which the
// payload driver shows from outside. The name is the longest the format allows (1023 units),
// so that the run directory (3071 units, in extended-length form and folders of 200 units) is
// one the parent run can make: it makes the run directory before the first record.
TEST_F(extract_limits, target_path_of_4096_units) {
  const size_t fits = 4096 - 1 - 1 - 1023;
  std::wstring run_fits = long_form(scratch_);
  while (run_fits.size() + 201 < fits) run_fits += L"\\" + std::wstring(200, L'r');
  run_fits += L"\\" + std::wstring(fits - run_fits.size() - 1, L'r');
  ASSERT_EQ(run_fits.size(), fits);

  EXPECT_EQ(extraction_run(L"name_1023", run_fits, ROLE_CHILD),
            child_ok(run_fits + L"\\" + name_1023()));

  for (bool child : {true, false}) {
    proc_result r = driver_run(L"name_1023", run_fits + L"r", child ? L"--child" : L"");
    EXPECT_TRUE(proc_aborted(r.exit_code)) << "child " << child << ": " << r.exit_code;
    EXPECT_EQ(r.out, "") << "child " << child;
    EXPECT_EQ(r.err, "") << "child " << child;
  }
  EXPECT_TRUE(files_below(scratch_).empty());
}

// --- Directory operations ----------------------------------------------------------------------

// Runs one directory operation below the root (root_path, held as root) and appends what it
// answered to *out; false for an operation that is none, or a set-up step that failed.
//   e:REL      the directory REL made (dir_parents_ensure for a file inside it): "e REL <0|1>"
//   p:REL      dir_parents_ensure of the file REL: "p REL <0|1>"
//   d:REL      creates a plain directory, as anyone could (set-up only, answers nothing)
//   f:REL      creates a plain file (set-up only, answers nothing)
//   many:N     e: for m0000 .. N - 1: "many N true <how many were true>"
//   count      "count <entries>"
//   last       "last <the newest entry>"
//   list       "list" and one line "  ENTRY" per entry
bool dir_op_run(HANDLE root, const std::wstring &root_path, const std::wstring &op,
                std::string *out) {
  failure why = failure_none();
  auto dir_made = [&](const std::wstring &rel) {
    return dir_parents_ensure(root, (rel + L"\\f").c_str(), &why) != NULL;
  };
  const std::wstring operand = op.substr(op.find(L':') + 1);
  if (op.rfind(L"e:", 0) == 0) {
    *out += "e " + proc_narrow(operand) + " " + std::to_string(dir_made(operand)) + "\n";
  } else if (op.rfind(L"p:", 0) == 0) {
    bool made = dir_parents_ensure(root, operand.c_str(), &why) != NULL;
    *out += "p " + proc_narrow(operand) + " " + std::to_string(made) + "\n";
  } else if (op.rfind(L"d:", 0) == 0) {
    return CreateDirectoryW((root_path + L"\\" + operand).c_str(), nullptr) != 0;
  } else if (op.rfind(L"f:", 0) == 0) {
    return file_write(root_path + L"\\" + operand, "");
  } else if (op.rfind(L"many:", 0) == 0) {
    int count = std::stoi(operand), true_count = 0;
    for (int i = 0; i < count; i++) {
      wchar_t name[16];
      swprintf(name, 16, L"m%04d", i);
      true_count += dir_made(name);
    }
    *out += "many " + std::to_string(count) + " true " + std::to_string(true_count) + "\n";
  } else if (op == L"count") {
    *out += "count " + std::to_string(dir_known_count()) + "\n";
  } else if (op == L"last") {
    *out += "last " + proc_narrow(dir_known_entry(dir_known_count() - 1)) + "\n";
  } else if (op == L"list") {
    *out += "list\n";
    for (int32_t i = 0; i < dir_known_count(); i++) {
      *out += "  " + proc_narrow(dir_known_entry(i)) + "\n";
    }
  } else {
    return false;
  }
  return true;
}

// Runs the operations with root_path (a directory) as the root, opened as extraction holds its
// root, on a fresh known-directory list, and returns their answers. The list, and what it
// holds, is let go of again afterwards.
std::string dir_ops_run(const std::wstring &root_path, const std::vector<std::wstring> &ops) {
  HANDLE root = CreateFileW(root_path.c_str(),                                     /* lpFileName */
                            FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,    /* dwDesiredAccess */
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* dwShareMode */
                            nullptr,                                                /* lpSecurityAttributes */
                            OPEN_EXISTING,                                          /* dwCreationDisposition */
                            FILE_FLAG_BACKUP_SEMANTICS,                             /* dwFlagsAndAttributes */
                            nullptr);                                               /* hTemplateFile */
  if (root == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << proc_narrow(root_path);
    return "";
  }
  dir_known_reset();
  std::string out;
  for (const std::wstring &op : ops) {
    if (!dir_op_run(root, root_path, op, &out)) {
      ADD_FAILURE() << "bad or failed operation " << proc_narrow(op);
      break;
    }
  }
  dir_known_reset();
  CloseHandle(root);
  return out;
}

struct dir_case {
  const char *what;
  std::vector<std::wstring> ops;
  std::string out;
  std::vector<std::wstring> dirs;  // directories that must exist afterwards, below scratch
  std::vector<std::wstring> absent;  // and paths that must not
};

void PrintTo(const dir_case &c, std::ostream *os) { *os << c.what; }

class dir_ops : public scratch_test, public testing::WithParamInterface<dir_case> {};

TEST_P(dir_ops, answers_list_and_disk) {
  const dir_case &c = GetParam();
  EXPECT_EQ(dir_ops_run(scratch_, c.ops), c.out);
  for (const std::wstring &dir : c.dirs) {
    DWORD attributes = GetFileAttributesW((scratch_ + L"\\" + dir).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << proc_narrow(dir);
  }
  for (const std::wstring &path : c.absent) {
    EXPECT_FALSE(file_exists(scratch_ + L"\\" + path)) << proc_narrow(path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, dir_ops,
    testing::Values(
        // The list starts empty; a directory made once is found in it afterwards.
        dir_case{"remembered once made",
                 {L"count", L"e:a", L"e:a", L"list"},
                 "count 0\ne a 1\ne a 1\nlist\n  a\n",
                 {L"a"}, {}},
        // A level that cannot be made (a file stands at its name) is not remembered, and
        // nothing is made below it.
        dir_case{"failure not remembered",
                 {L"e:a", L"f:a\\stop", L"e:a\\stop\\x", L"list"},
                 "e a 1\ne a\\stop\\x 0\nlist\n  a\n",
                 {L"a"}, {L"a\\stop\\x"}},
        // Names compare without regard to case, as the file system's do: the second spelling
        // finds the directory made under the first.
        dir_case{"letter case",
                 {L"e:Mixed", L"e:MIXED", L"e:Mixed", L"list"},
                 "e Mixed 1\ne MIXED 1\ne Mixed 1\nlist\n  Mixed\n",
                 {L"Mixed"}, {}},
        // Below the root only a plain directory passes: a file of the directory's name stops
        // the record that needs it.
        dir_case{"file in the way",
                 {L"f:plain", L"e:plain", L"p:plain\\x.txt", L"list"},
                 "e plain 0\np plain\\x.txt 0\nlist\n",
                 {}, {}},
        // Two missing levels, made top down: a, then a\b. Later files in them cost no new
        // entries; a sibling adds one.
        dir_case{"two levels, top down",
                 {L"p:a\\b\\one.txt", L"list", L"p:a\\b\\two.txt", L"p:a\\c\\three.txt",
                  L"list"},
                 "p a\\b\\one.txt 1\nlist\n  a\n  a\\b\n"
                 "p a\\b\\two.txt 1\np a\\c\\three.txt 1\n"
                 "list\n  a\n  a\\b\n  a\\c\n",
                 {L"a\\b", L"a\\c"}, {L"a\\b\\one.txt"}},
        // A file right below the root needs no directory.
        dir_case{"no containing directory",
                 {L"p:top.txt", L"count"},
                 "p top.txt 1\ncount 0\n",
                 {}, {}},
        // The list has no fixed size: a directory it forgot would be refused when met again.
        dir_case{"more than 1024 directories",
                 {L"many:1100", L"count", L"last", L"e:m1099", L"count"},
                 "many 1100 true 1100\ncount 1100\nlast m1099\ne m1099 1\ncount 1100\n",
                 {L"m0000", L"m1023", L"m1024", L"m1099"}, {}},
        // A directory that was there before extraction met it (made beforehand, as the chain of
        // the run directory's ancestors makes one) is someone else's, however plain: files
        // below it would land where its owner can change them.
        dir_case{"directory found, not made",
                 {L"d:found", L"e:found", L"p:found\\x.txt", L"count"},
                 "e found 0\np found\\x.txt 0\ncount 0\n",
                 {L"found"}, {}}),
    [](const testing::TestParamInfo<dir_case> &info) { return case_name(info.param.what); });

// --- Names and links ---------------------------------------------------------------------------

// The name rules as the launcher compiles them (wchar_t units), against the one table of names
// that the packer's tests run too.
TEST(entry_names, the_launcher_refuses_exactly_the_unsafe_names_of_the_table) {
  for (const entry_name_case &c : entry_name_cases) {
    std::wstring name(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(entry_name_check(name.c_str(), name.size()) == ENTRY_NAME_NO_PROBLEM, c.safe) << proc_narrow(name);
  }
}

// Inside the run directory nothing that extraction did not make is taken, a link least of all:
// it would lead the files below it out of the run directory. The fixture's link was made from
// the Linux side, which Wine reports as a reparse point (on Windows a junction made with
// mklink /J is the same case). Above a run directory, on the chain of its ancestors, such a
// link is accepted, as any existing directory is (tests/win/run_dir/create_test.cpp).
TEST(dir_ensure_in_run_dir, only_a_plain_directory_passes) {
  // The fixtures lie beside the directory of the test programs.
  wchar_t full[4096];
  ASSERT_NE(GetFullPathNameW(proc_sibling(L"..\\payload\\extract_fixtures").c_str(), 4096, full, nullptr),
            0u);
  const std::wstring fixtures = full, run = fixtures + L"\\link_run";
  const std::wstring target = fixtures + L"\\link_target";
  ASSERT_EQ(GetFileAttributesW((run + L"\\link").c_str()),
            (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  // The fixtures outlive a run: what a broken build once made through the link must not fail
  // every later run of a sound one.
  RemoveDirectoryW((target + L"\\new").c_str());

  EXPECT_EQ(dir_ops_run(run, {L"e:plain", L"e:link", L"e:file", L"p:link\\x.txt",
                              L"p:link\\new\\x.txt"}),
            "e plain 0\ne link 0\ne file 0\np link\\x.txt 0\np link\\new\\x.txt 0\n");
  // Nothing was made through the link.
  EXPECT_TRUE(files_below(target).empty());
  EXPECT_FALSE(file_exists(target + L"\\new"));
}

}  // namespace
