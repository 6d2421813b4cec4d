// Builds the child's command line from this process's own and writes it, then the arguments
// as the runtime split this process's command line, each as raw UTF-16 units ended by a NUL
// unit, so that every character (line feeds, blanks at the end) arrives as it was.
#include <wchar.h>
#include <windows.h>

#include "launcher/command_line.h"
#include "tests/win/common/helper.h"

static void item_write(const wchar_t *text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE),   /* hFile */
            text,                              /* lpBuffer: the text and its NUL */
            (DWORD)((wcslen(text) + 1) * 2),   /* nNumberOfBytesToWrite */
            &written,                          /* lpNumberOfBytesWritten */
            NULL);                             /* lpOverlapped */
}

int wmain(int argc, wchar_t **argv) {
  wchar_t *line = NULL;
  failure_end_on(child_command_line_build(argc, argv, &line));
  item_write(line);
  for (int i = 0; i < argc; i++) item_write(argv[i]);
  return 0;
}
