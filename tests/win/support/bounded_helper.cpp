// Runs one bounded-string operation on a destination whose capacity ends exactly where an
// inaccessible page begins: any read or write past the buffer ends the process with an access
// violation instead of the abort, so the exit status tells the two apart. On success it
// prints the resulting text as UTF-8 and a line end.
//   copy N CAPACITY              N units of a pattern into an empty destination
//   append TEXT SOURCE CAPACITY  SOURCE behind TEXT
//   append-char TEXT CHAR CAPACITY
//   append-unterminated CAPACITY the destination is full of units and holds no NUL
//   widen TEXT CAPACITY          TEXT's units taken as bytes, widened over a stale text
//   name-widen N                 an environment-variable name of N characters
#include "tests/win/support/helper_modes.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "support/bounded.h"
#include "support/env.h"
#include "support/env_internal.h"

enum { EXIT_USAGE = 100, PAGE = 4096, REGION_PAGES = 32 };

// A destination of capacity_units that ends at the start of an inaccessible page.
static wchar_t *guarded_buffer(size_t capacity_units) {
  size_t bytes = capacity_units * sizeof(wchar_t);
  if (bytes > (REGION_PAGES - 1) * PAGE) exit(EXIT_USAGE);
  char *region = (char *)VirtualAlloc(NULL,                     /* lpAddress */
                                      REGION_PAGES * PAGE,      /* dwSize */
                                      MEM_RESERVE | MEM_COMMIT, /* flAllocationType */
                                      PAGE_READWRITE);          /* flProtect */
  if (region == NULL) exit(EXIT_USAGE);
  char *guard = region + (REGION_PAGES - 1) * PAGE;
  DWORD old = 0;
  if (!VirtualProtect(guard, PAGE, PAGE_NOACCESS, &old)) exit(EXIT_USAGE);
  wchar_t *buffer = (wchar_t *)(guard - bytes);
  wmemset(buffer, L'?', capacity_units);
  return buffer;
}

static void text_print(const wchar_t *text) {
  char narrow[4 * 8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, NULL, NULL);
  if (n == 0) exit(EXIT_USAGE);
  printf("%s\n", narrow);
}

// The destination starts with text, terminated, unless it does not fit (then the helper
// refuses, since the case itself would be malformed).
static wchar_t *guarded_text(const wchar_t *text, size_t capacity_units) {
  size_t length = wcslen(text);
  if (length + 1 > capacity_units) exit(EXIT_USAGE);
  wchar_t *buffer = guarded_buffer(capacity_units);
  wmemcpy(buffer, text, length + 1);
  return buffer;
}

int bounded_helper_run(int argc, wchar_t **argv) {
  if (argc < 3) return EXIT_USAGE;
  const wchar_t *mode = argv[1];
  if (wcscmp(mode, L"copy") == 0 && argc == 4) {
    size_t n = wcstoul(argv[2], NULL, 10);
    size_t capacity = wcstoul(argv[3], NULL, 10);
    wchar_t *source = (wchar_t *)calloc(n + 1, sizeof(wchar_t));
    for (size_t i = 0; i < n; i++) source[i] = (wchar_t)(L'a' + i % 26);
    wchar_t *destination = guarded_buffer(capacity);
    bounded_copy(destination, capacity, source);
    // Long texts are printed by length and a check, not in full.
    printf("%lu %s\n", (unsigned long)wcslen(destination),
           wcscmp(destination, source) == 0 ? "same" : "differs");
    return 0;
  }
  if (wcscmp(mode, L"append") == 0 && argc == 5) {
    size_t capacity = wcstoul(argv[4], NULL, 10);
    wchar_t *destination = guarded_text(argv[2], capacity);
    bounded_append(destination, capacity, argv[3]);
    text_print(destination);
    return 0;
  }
  if (wcscmp(mode, L"append-char") == 0 && argc == 5) {
    size_t capacity = wcstoul(argv[4], NULL, 10);
    wchar_t *destination = guarded_text(argv[2], capacity);
    bounded_append_char(destination, capacity, argv[3][0]);
    text_print(destination);
    return 0;
  }
  if (wcscmp(mode, L"append-unterminated") == 0) {
    size_t capacity = wcstoul(argv[2], NULL, 10);
    wchar_t *destination = guarded_buffer(capacity);
    bounded_append(destination, capacity, L"");
    text_print(destination);
    return 0;
  }
  if (wcscmp(mode, L"widen") == 0 && argc == 4) {
    size_t capacity = wcstoul(argv[3], NULL, 10);
    char narrow[256];
    size_t length = wcslen(argv[2]);
    if (length >= sizeof narrow) return EXIT_USAGE;
    for (size_t i = 0; i <= length; i++) narrow[i] = (char)(argv[2][i] & 0xFF);
    wchar_t *destination = guarded_text(capacity > 3 ? L"zzz" : L"", capacity);
    bounded_widen(destination, capacity, narrow);
    text_print(destination);
    return 0;
  }
  if (wcscmp(mode, L"name-widen") == 0) {
    size_t n = wcstoul(argv[2], NULL, 10);
    char name[256];
    if (n >= sizeof name) return EXIT_USAGE;
    for (size_t i = 0; i < n; i++) name[i] = (char)('A' + i % 26);
    name[n] = '\0';
    wchar_t *destination = guarded_buffer(ENV_NAME_CAPACITY);
    env_name_widen(destination, ENV_NAME_CAPACITY, name);
    text_print(destination);
    return 0;
  }
  return EXIT_USAGE;
}
