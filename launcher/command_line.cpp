// The child run's command line: the launcher's own arguments as the C runtime split them, the
// first replaced by the launcher's plain path, and joined again with the quoting that splits
// back the same way. Taking the runtime's own vector (rather than splitting the raw line again
// with another splitter) is what makes the application see exactly what a program run
// directly with the same line sees: the splitters differ on doubled quotes inside quotes.
#include "launcher/command_line.h"

#include <windows.h>

#include "support/exe_path.h"
#include "support/fail.h"

// Filled by child_command_line_build, read by child launch, which passes it to CreateProcessW.
static wchar_t command_line[COMMAND_LINE_CAPACITY];
// Units of text in command_line before its NUL. Appends start there rather than searching the
// whole buffer each time, which a line of 32767 units would pay for some 500 million times.
static size_t command_line_used;
// Set by an append that found no room; the line being built is then refused as a whole.
static bool command_line_overflowed;

// Every append is checked against the room left. A line that does not fit is the user's
// (arguments too long for any child process), so it is reported, not an abnormal end.
static void command_line_append(const wchar_t *text) {
  size_t length = wcslen(text);
  if (command_line_overflowed || length >= COMMAND_LINE_CAPACITY - command_line_used) {
    command_line_overflowed = true;
    return;
  }
  wmemcpy(command_line + command_line_used, text, length + 1);
  command_line_used += length;
}

static void command_line_append_char(wchar_t character) {
  const wchar_t text[2] = {character, L'\0'};
  command_line_append(text);
}

static void command_line_append_backslashes(size_t count) {
  for (size_t i = 0; i < count; i++) command_line_append_char(L'\\');
}

static bool argument_needs_quotes(const wchar_t *argument) {
  for (const wchar_t *p = argument; *p != L'\0'; p++) {
    if (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\v' || *p == L'"') return true;
  }
  return false;
}

// Backslashes count literally unless a run of them stands before a double quote, inside or
// closing; only those runs are doubled, and a quote of the text itself gets one more to escape
// it.
static void argument_append_quoted(const wchar_t *argument) {
  command_line_append_char(L'"');
  const wchar_t *p = argument;
  for (;;) {
    size_t backslashes = 0;
    while (p[backslashes] == L'\\') backslashes++;
    p += backslashes;
    if (*p == L'\0') {
      command_line_append_backslashes(2 * backslashes);
      break;
    }
    if (*p == L'"') {
      command_line_append_backslashes(2 * backslashes + 1);
    } else {
      command_line_append_backslashes(backslashes);
    }
    command_line_append_char(*p);
    p++;
  }
  command_line_append_char(L'"');
}

// An empty argument needs quotes to exist at all.
static void argument_append(const wchar_t *argument) {
  if (argument[0] == L'\0' || argument_needs_quotes(argument)) {
    argument_append_quoted(argument);
  } else {
    command_line_append(argument);
  }
}

wchar_t *child_command_line_typed(void) {
  command_line[0] = L'\0';
  command_line_used = 0;
  command_line_overflowed = false;
  // The system hands every process a line it could be created with, so it always fits.
  command_line_append(GetCommandLineW());
  return command_line;
}

failure child_command_line_build(int argc, wchar_t **argv, wchar_t **line) {
  command_line[0] = L'\0';
  command_line_used = 0;
  command_line_overflowed = false;
  // The launcher's path stands first even when the runtime gave no argument at all.
  argument_append(exe_path_plain());
  for (int i = 1; i < argc; i++) {
    command_line_append_char(L' ');
    argument_append(argv[i]);
  }
  if (command_line_overflowed) return failure_os_error("Error, couldn't launch child", ERROR_FILENAME_EXCED_RANGE);
  *line = command_line;
  return failure_none();
}
