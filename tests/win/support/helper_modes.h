// The support tests' helper program (support_helper.cpp) and the four groups of modes it runs,
// one file each. Every group takes the program's own arguments, the mode first (argv[1]), and
// returns the exit code; mode names are distinct across the groups.
#pragma once
#include <wchar.h>

// fail_helper.cpp: ends through a failure operation.
int fail_helper_run(int argc, wchar_t **argv);
// bounded_helper.cpp: one bounded-string operation on a guarded buffer.
int bounded_helper_run(int argc, wchar_t **argv);
// env_helper.cpp: what a child process inherits.
int env_helper_run(int argc, wchar_t **argv);
// path_helper.cpp: path resolution and the executable's own path.
int path_helper_run(int argc, wchar_t **argv);
