// What the packer needs from the system it runs on where Linux and Windows differ: the command
// line and the console (UTF-16 on Windows), its own path, the processor count, file
// descriptors, new files and directories of unique names, the replacement of an output and the
// placing of an extracted directory in one step, and interrupts. platform_posix.cpp and platform_windows.cpp implement it; every other
// file of the packer is the same on both systems.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pack {

// The command line as UTF-8: argv itself on Linux; on Windows the UTF-16 command line converted
// (argv holds it in the ANSI code page there, which cannot hold every name). Sets *argc too.
char **arguments_utf8(int *argc, char **argv);
// An environment variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> environment_utf8(const char *name);

// Routes std::cout and std::cerr, through which all the packer's output passes. On Windows a
// console gets UTF-16 (WriteConsoleW), so that every name shows right whatever the console's
// code page, and a file or pipe the UTF-8 bytes as they are, as on Linux. Nothing on Linux.
void output_streams_init();
// Whether standard error is a terminal (a console on Windows): progress is shown there.
bool stderr_terminal();

// A file as one look at it (links followed) finds it: its size, and as a text to compare with an
// earlier one what changes when it is written, replaced or touched: on Linux its size, its
// modification and change times to the nanosecond, its device and inode; on Windows its size and
// its last-write and creation times.
struct file_state {
  std::uintmax_t size = 0;
  std::string text;
};
// nullopt when path cannot be examined (gone, say), with the system's reason in *why if given.
std::optional<file_state> file_state_read(const std::filesystem::path &path, std::string *why = nullptr);

// The packer's own executable file.
std::filesystem::path self_path();
// The processors the packer may run on, at least 1.
unsigned processor_count();
// One UTF-16 unit (not a surrogate) in upper case, as Windows compares file names.
char16_t unit_upper(char16_t unit);

// How descriptor_open opens a file: for reading; for writing, created or truncated; or for
// writing, created new (failing when anything is at the name already).
enum class open_mode { read, write, write_new };
// A descriptor of path, opened as mode says; -1 with errno set.
int descriptor_open(const std::filesystem::path &path, open_mode mode);
// Moves a descriptor's position to offset from the file's start (whence 0) or from its end
// (whence 2); the new position, or -1 with errno set.
long long descriptor_seek(int fd, long long offset, int whence);
// A file made new, for writing, at base with a unique suffix appended to its name: its
// descriptor, and its path in *made; -1 with the system's reason in *why.
int unique_file_create(const std::filesystem::path &base, std::filesystem::path *made, std::string *why);
// Puts the closed file from in the place of to in one step (replacing a file there), with the
// permissions of a new executable or other file; false with the system's reason in *why.
bool file_replace(const std::filesystem::path &from, const std::filesystem::path &to, bool executable,
                  std::string *why);
// A directory made new, only the user's own (as long as it is being filled), at base with a
// unique suffix appended to its name: true and its path in *made, or false with the system's
// reason in *why.
bool unique_dir_create(const std::filesystem::path &base, std::filesystem::path *made, std::string *why);
// Puts the finished directory from at to, where nothing may be, in one step, with the
// permissions of a new directory; false with the system's reason in *why (also when something
// stands at to).
bool dir_rename_new(const std::filesystem::path &from, const std::filesystem::path &to, std::string *why);

// Calls note from a signal handler (Linux: SIGINT, SIGTERM, SIGHUP not ignored by the caller) or
// a console handler (Windows: Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown) with a
// number that is not 0, so that the packer unwinds at its next check and cleans up.
void interrupts_catch(void (*note)(int));
// Ends the process as the interrupt that note was given would have ended it: by that signal on
// Linux; on Windows with STATUS_CONTROL_C_EXIT (0xC000013A), the status of a console program
// ended by Ctrl+C, which the launcher ends with too.
[[noreturn]] void interrupted_exit(int number);

}  // namespace pack
