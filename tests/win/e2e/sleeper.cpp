// A program that an application starts and leaves running: it sleeps for the milliseconds its
// argument gives (30 s without one), so that a test can see whether it outlives the run.
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  Sleep(argc > 1 ? (DWORD)wcstoul(argv[1], NULL, 10) : 30000);
  return 0;
}
