// Shows what a child process inherits: after env_set or env_unset it starts itself again
// without an explicit environment block and lets that child print the variable.
//   get NAME                  prints "NAME=value" or "NAME absent"
//   spawn-set NAME VALUE      env_set, then a child runs "get NAME"
//   spawn-unset NAME          env_unset, then a child runs "get NAME"
#include "tests/win/support/helper_modes.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "support/env.h"
#include "tests/win/common/helper.h"

enum { EXIT_USAGE = 100, NAME_MAX_CHARS = 39 };

static void name_narrow(const wchar_t *wide, char *name) {
  size_t i = 0;
  for (; wide[i] != L'\0' && i < NAME_MAX_CHARS; i++) name[i] = (char)wide[i];
  name[i] = '\0';
}

int env_helper_run(int argc, wchar_t **argv) {
  if (argc < 3) return EXIT_USAGE;
  char name[NAME_MAX_CHARS + 1];
  name_narrow(argv[2], name);
  if (wcscmp(argv[1], L"get") == 0) {
    wchar_t *value = env_get(name);
    if (value == NULL) {
      printf("%s absent\n", name);
    } else {
      printf("%s=%ls\n", name, value);
    }
    return 0;
  }
  if (wcscmp(argv[1], L"spawn-set") == 0 && argc == 4) {
    env_set(name, argv[3]);
    return helper_self_run(L"get", argv[2]);
  }
  if (wcscmp(argv[1], L"spawn-unset") == 0) {
    env_unset(name);
    return helper_self_run(L"get", argv[2]);
  }
  return EXIT_USAGE;
}
