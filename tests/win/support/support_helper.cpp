// The one helper program of the support tests: each test starts it with a mode (its first
// argument), and the group of modes that names it runs in this process of its own, so that a
// test sees failures that end the process, abnormal ends and what a child inherits.
#include <stdio.h>
#include <wchar.h>

#include "tests/win/support/helper_modes.h"

enum { EXIT_USAGE = 100 };

struct helper_mode {
  const wchar_t *name;
  int (*run)(int argc, wchar_t **argv);
};

static const helper_mode helper_modes[] = {
    {L"die", fail_helper_run},           {L"abnormal", fail_helper_run},
    {L"os-error", fail_helper_run},      {L"open-failed", fail_helper_run},
    {L"expand-failed", fail_helper_run}, {L"module-missing", fail_helper_run},
    {L"pending", fail_helper_run},       {L"copy", bounded_helper_run},
    {L"append", bounded_helper_run},     {L"append-char", bounded_helper_run},
    {L"append-unterminated", bounded_helper_run},
    {L"widen", bounded_helper_run},      {L"name-widen", bounded_helper_run},
    {L"get", env_helper_run},            {L"spawn-set", env_helper_run},
    {L"spawn-unset", env_helper_run},    {L"resolve", path_helper_run},
    {L"exe-path", path_helper_run},
};

int wmain(int argc, wchar_t **argv) {
  if (argc >= 2) {
    for (const helper_mode &mode : helper_modes) {
      if (wcscmp(argv[1], mode.name) == 0) return mode.run(argc, argv);
    }
  }
  fputs("usage: support_helper MODE ...\n", stderr);
  return EXIT_USAGE;
}
