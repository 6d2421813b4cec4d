// The child run's command line: the launcher's own arguments, split by the shell, the first
// replaced by the module path, and joined again with the quoting that splits back the same way.
#include "launcher/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "support/bounded.h"
#include "support/fail.h"

wchar_t module_path[MODULE_PATH_CAPACITY];

// Filled by child_command_line_build, read by child launch, which passes it to CreateProcessW.
static wchar_t command_line[COMMAND_LINE_CAPACITY];
// Units of text in command_line before its NUL. Appends start there rather than searching the
// whole buffer each time, which a line of 32767 units would pay for some 500 million times.
static size_t command_line_used;

void module_path_fill(void) {
  if (module_path[0] != L'\0') return;
  DWORD length = GetModuleFileNameW(NULL, module_path, MODULE_PATH_CAPACITY);
  // A name that does not fit comes back cut short with the full capacity as its length; the
  // child would then be started from a path that names nothing, so it ends here as well.
  if (length == 0 || length >= MODULE_PATH_CAPACITY) die_abnormal();
}

// Every append is checked against the room left; one that would leave no room for the NUL is
// an abnormal end.
static void command_line_append(const wchar_t *text) {
  wchar_t *end = command_line + command_line_used;
  bounded_append(end, COMMAND_LINE_CAPACITY - command_line_used, text);
  command_line_used += wcslen(end);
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

// An empty argument appends nothing: the child's splitter never sees it.
static void argument_append(const wchar_t *argument) {
  if (argument_needs_quotes(argument)) {
    argument_append_quoted(argument);
  } else {
    command_line_append(argument);
  }
}

wchar_t *child_command_line_build(void) {
  int count = 0;
  // The array stays allocated for the rest of the process.
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // The splitter fails only when memory is exhausted, and always yields at least the program.
  if (arguments == NULL || count < 1) die_abnormal();
  command_line[0] = L'\0';
  command_line_used = 0;
  module_path_fill();
  arguments[0] = module_path;
  for (int i = 0; i < count; i++) {
    if (i >= 1) command_line_append_char(L' ');
    argument_append(arguments[i]);
  }
  return command_line;
}
