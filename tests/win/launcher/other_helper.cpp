// A live process of another executable: says "ready" and lives until its standard input ends.
#include <stdio.h>
#include <windows.h>

int wmain(void) {
  fputs("ready\n", stdout);
  fflush(stdout);
  char byte;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, NULL) && got > 0) {
  }
  return 0;
}
