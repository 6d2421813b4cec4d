// Role detection seen from outside: "detect" runs run_role_detect (and the parent set-up in a
// parent run) and prints the role, the marker and the four variables it may touch; "sleep"
// keeps the process alive, as a peer whose id a test can put in TOLVAR_ONEFILE_PARENT.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/roles.h"

enum { EXIT_USAGE = 100, VALUE_CAPACITY = 32768 };

static wchar_t value[VALUE_CAPACITY];

// Read directly from the system so that an empty variable and an absent one stay apart.
static void variable_print(const wchar_t *name) {
  SetLastError(0);
  DWORD length = GetEnvironmentVariableW(name, value, VALUE_CAPACITY);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    printf("%ls absent\n", name);
  } else {
    printf("%ls=%ls\n", name, value);
  }
}

static int role_show(void) {
  run_role role = run_role_detect();
  if (!role.child) run_parent_setup();
  printf("pid=%lu\n", (unsigned long)GetCurrentProcessId());
  printf("role=%s\n", role.child ? "child" : "parent");
  printf("marker=%ls\n", role.marker != NULL ? role.marker : L"(none)");
  variable_print(L"TOLVAR_ONEFILE_PARENT");
  variable_print(L"TOLVAR_ONEFILE_START");
  variable_print(L"TOLVAR_ONEFILE_TIME_US");
  variable_print(L"TOLVAR_ONEFILE_RANDOM");
  return 0;
}

// Says "ready" once running (its main module is then known to other processes) and lives
// until its standard input reaches its end, which happens at the latest when the test that
// started it ends.
static int sleep_until_released(void) {
  fputs("ready\n", stdout);
  fflush(stdout);
  char byte;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, NULL) && got > 0) {
  }
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && wcscmp(argv[1], L"detect") == 0) return role_show();
  if (argc == 2 && wcscmp(argv[1], L"sleep") == 0) return sleep_until_released();
  return EXIT_USAGE;
}
