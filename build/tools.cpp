// Scratch directories, atomically replaced output files and tool runs for the packer.
#include "build/tools.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace pack {

std::string quoted(const fs::path &path) { return "\"" + path.string() + "\""; }

namespace {
volatile std::sig_atomic_t interrupted = 0;
extern "C" void interrupt_note(int signal) { interrupted = signal; }
}  // namespace

void interrupt_catch() {
  struct sigaction action {};
  action.sa_handler = interrupt_note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A signal the caller ignores (nohup, a background job) stays ignored.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

void interrupt_check() {
  if (interrupted) throw pack_error("interrupted");
}

int interrupt_signal() { return interrupted; }

scratch_dir::scratch_dir() {
  std::string pattern = (fs::temp_directory_path() / "stowaway-pack.XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw pack_error("cannot create a temporary directory: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

output_file::output_file(fs::path target) : target_(std::move(target)) {
  fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  std::string pattern = (dir / ("." + target_.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw pack_error("cannot write beside " + quoted(target_) + ": " + std::strerror(errno));
  close(fd);
  temp_ = pattern;
}

output_file::~output_file() {
  if (stream_) std::fclose(stream_);
  if (!committed_) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

std::FILE *output_file::stream() {
  if (!stream_) {
    stream_ = std::fopen(temp_.c_str(), "wb");
    if (!stream_) throw pack_error("cannot write " + quoted(temp_) + ": " + std::strerror(errno));
  }
  return stream_;
}

void output_file::write(const void *data, std::size_t size) {
  if (size && std::fwrite(data, 1, size, stream()) != size)
    throw pack_error("cannot write " + quoted(target_) + ": " + std::strerror(errno));
}

void output_file::commit(bool executable) {
  if (stream_) {
    bool failed = std::fflush(stream_) != 0 || std::ferror(stream_);
    failed = std::fclose(stream_) != 0 || failed;
    stream_ = nullptr;
    if (failed) throw pack_error("cannot write " + quoted(target_) + ": " + std::strerror(errno));
  }
  mode_t mask = umask(0);
  umask(mask);
  chmod(temp_.c_str(), (executable ? 0777 : 0666) & ~mask);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw pack_error("cannot create " + quoted(target_) + ": " + std::strerror(errno));
  committed_ = true;
}

void tool_run(const std::vector<std::string> &argv, const std::string &what) {
  // The tool's output goes to a file and is shown only when it fails.
  std::string log_name = (fs::temp_directory_path() / "stowaway-pack-tool.XXXXXX").string();
  int log_fd = mkstemp(log_name.data());
  if (log_fd < 0) throw pack_error("cannot create a temporary file: " + std::string(std::strerror(errno)));
  unlink(log_name.c_str());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int spawn_error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    close(log_fd);
    throw pack_error(what + " failed: cannot run " + argv[0] + ": " + std::strerror(spawn_error));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (interrupt_signal()) {
    close(log_fd);
    interrupt_check();
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    close(log_fd);
    return;
  }
  std::string output;
  lseek(log_fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = read(log_fd, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  close(log_fd);
  if (!output.empty() && output.back() != '\n') output.push_back('\n');
  std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  // posix_spawnp reports a missing program as exit code 127 from the child.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty())
    how += " (is " + argv[0] + " installed?)";
  throw pack_error(what + " failed (" + argv[0] + ", " + how + ")", output);
}

}  // namespace pack
