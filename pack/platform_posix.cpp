// The packer's system calls on Linux (POSIX): the command line and file names are bytes, taken
// as UTF-8.
#include "pack/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <wctype.h>

namespace pack {

namespace fs = std::filesystem;

// Linux argv already holds the bytes that names are made of, so it passes through and *argc stays
// as main got it.
char **arguments_utf8(int *, char **argv) { return argv; }

std::optional<std::string> environment_utf8(const char *name) {
  const char *value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void output_streams_init() {}

bool stderr_terminal() { return isatty(STDERR_FILENO); }

std::optional<file_state> file_state_read(const fs::path &path, std::string *why) {
  struct stat info;
  // stat follows symbolic links, as file_state asks; errno's text goes to *why only when a pointer
  // is given.
  if (::stat(path.c_str(), &info) != 0) {
    if (why) *why = std::strerror(errno);
    return std::nullopt;
  }
  char text[160];
  // Every field goes into one text, so a rewrite in place still shows through the change time, and
  // a replacement by rename shows through the inode.
  std::snprintf(text, sizeof text, "%lld %lld.%09ld %lld.%09ld %llu:%llu", static_cast<long long>(info.st_size),
                static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec,
                static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
  return file_state{static_cast<std::uintmax_t>(info.st_size), text};
}

fs::path self_path() {
  std::error_code error;
  // The error_code overload returns an empty path on failure instead of throwing.
  return fs::read_symlink("/proc/self/exe", error);
}

// hardware_concurrency may return 0 when the count is unknown; max raises that to 1.
unsigned processor_count() { return std::max(1u, std::thread::hardware_concurrency()); }

char16_t unit_upper(char16_t unit) {
  // The locale is made once, on the first call; without C.UTF-8 only a to z are raised, e.g. u'q'
  // (0x71) becomes 0x51.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  wint_t upper = utf8 ? towupper_l(unit, utf8) : (unit >= u'a' && unit <= u'z' ? unit - 32 : unit);
  // A mapping that does not fit one UTF-16 unit keeps the unit as it was.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

int descriptor_open(const fs::path &path, open_mode mode) {
  if (mode == open_mode::read) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // With O_EXCL the open fails for any existing name, a dangling symbolic link too; 0666 is
  // narrowed by the umask, and O_CLOEXEC keeps the descriptor out of programs the packer starts.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (mode == open_mode::write_new ? O_EXCL : O_TRUNC), 0666);
}

long long descriptor_seek(int fd, long long offset, int whence) {
  // Any whence other than 0 counts from the end.
  return ::lseek(fd, static_cast<off_t>(offset), whence == 0 ? SEEK_SET : SEEK_END);
}

int unique_file_create(const fs::path &base, fs::path *made, std::string *why) {
  std::string pattern = base.native() + "XXXXXX";
  // mkstemp replaces the six X in place and creates the file exclusively, so the name is this
  // call's own.
  int fd = mkstemp(pattern.data());
  if (fd < 0) *why = std::strerror(errno);
  else *made = pattern;
  return fd;
}

bool file_replace(const fs::path &from, const fs::path &to, bool executable, std::string *why) {
  // umask can only be read by setting it; the second call puts the old mask back.
  mode_t mask = umask(0);
  umask(mask);
  // mkstemp made the file 0600; with umask 022 an executable ends as 0755, another file as 0644.
  chmod(from.c_str(), (executable ? 0777 : 0666) & ~mask);
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *why = std::strerror(errno);
  return false;
}

bool unique_dir_create(const fs::path &base, fs::path *made, std::string *why) {
  std::string pattern = base.native() + "XXXXXX";
  if (!mkdtemp(pattern.data())) {
    *why = std::strerror(errno);
    return false;
  }
  *made = pattern;
  return true;
}

bool dir_rename_new(const fs::path &from, const fs::path &to, std::string *why) {
  // mkdtemp made it the user's alone; it gets what a directory made now would get.
  mode_t mask = umask(0);
  umask(mask);
  chmod(from.c_str(), 0777 & ~mask);
  // A plain rename would replace an empty directory that appeared at to meanwhile.
  int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL) {
    // A file system that cannot refuse to replace (some network ones): checked first instead.
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error))) errno = EEXIST;
    else result = std::rename(from.c_str(), to.c_str());
  }
  if (result == 0) return true;
  *why = std::strerror(errno);
  return false;
}

namespace {
// interrupts_catch stores it before installing the handler that calls it.
void (*interrupt_note)(int) = nullptr;
extern "C" void signal_note(int signal) { interrupt_note(signal); }
}  // namespace

void interrupts_catch(void (*note)(int)) {
  interrupt_note = note;
  struct sigaction action {};
  action.sa_handler = signal_note;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  // A signal the caller ignores (nohup, a background job) stays ignored.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

void interrupted_exit(int number) {
  // With the default action back, raising the signal ends the process by it; _Exit with 128 plus
  // the number, the status a shell reports for such an end, covers a raise that returns.
  std::signal(number, SIG_DFL);
  std::raise(number);
  std::_Exit(128 + number);
}

}  // namespace pack
