// Linked into test launcher images (--wrap=__imp_CreateProcessW): the launcher says "creating a
// process" on standard error whenever it is about to create one, so that a test sees a child
// created where none may be.
#include <stdio.h>
#include <windows.h>

typedef BOOL(WINAPI *create_process_fn)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                        LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
extern "C" create_process_fn __real___imp_CreateProcessW;

static BOOL WINAPI create_process_noted(LPCWSTR program, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                                        LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                        LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
  fputs("creating a process\n", stderr);
  fflush(stderr);
  return __real___imp_CreateProcessW(program, command_line, process, thread, inherit, flags, environment, directory,
                                     startup, created);
}

extern "C" {
create_process_fn __wrap___imp_CreateProcessW = create_process_noted;
}
