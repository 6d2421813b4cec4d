// Tool runs of the packer: the tool's output goes to a file and is shown only when it fails.
#include "pack/tool_run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pack/error.h"
#include "pack/file.h"
#include "pack/interrupt.h"

// Passed explicitly to posix_spawnp so the tool inherits this process's environment unchanged.
extern char **environ;

namespace pack {

void tool_run(const std::vector<std::string> &argv, const std::string &what) {
  std::string log_name = (std::filesystem::temp_directory_path() / "stowaway-pack-tool.XXXXXX").string();
  // mkstemp overwrites the trailing XXXXXX in log_name's own buffer with the name it created.
  int log_fd = mkstemp(log_name.data());
  if (log_fd < 0) throw pack_error("cannot create a temporary file: " + std::string(std::strerror(errno)));
  // Unlinking at once leaves the log reachable only through log_fd, so no file stays on disk
  // however the run ends.
  unlink(log_name.c_str());
  file log(log_fd, "the tool's output");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log.fd(), STDERR_FILENO);
  // Input from /dev/null keeps a tool that reads its input from waiting on the packer's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns its error number rather than setting errno, so that number is what gets
  // reported.
  int spawn_error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0)
    throw pack_error(what + " failed: cannot run " + shown(argv[0]) + ": " + std::strerror(spawn_error));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  interrupt_check();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;

  std::string output;
  // The child's writes moved the shared file offset to the end; rewinding lets the whole log be
  // read back.
  lseek(log.fd(), 0, SEEK_SET);
  char buffer[4096];
  while (std::size_t got = log.read_some(buffer, sizeof buffer)) output.append(buffer, got);
  if (!output.empty() && output.back() != '\n') output.push_back('\n');
  // A tool ending with exit code 2 gives "exit code 2"; one killed by signal 9 gives "signal 9".
  std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  // posix_spawnp reports a missing program as exit code 127 from the child.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty())
    how += " (is " + shown(argv[0]) + " installed?)";
  throw pack_error(what + " failed (" + shown(argv[0]) + ", " + how + ")", output);
}

}  // namespace pack
