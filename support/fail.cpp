// Failure reporting: the launcher's messages, their streams and exit codes.
#include "support/fail.h"
#include "support/fail_internal.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "common/text_escape.h"
#include "support/capacity.h"

enum { EXIT_REPORTED_FAILURE = 2 };

// Set by the main sequence of a parent run; read by whichever thread fails.
static void (*volatile fail_cleanup)(void) = NULL;
// 1 once a clean-up has started, so that a failure inside it (or on a second thread at the
// same time) does not start another.
static volatile LONG fail_cleanup_started = 0;

void fail_cleanup_set(void (*cleanup)(void)) { fail_cleanup = cleanup; }

// The message is out before the clean-up, which may take a while on a held directory.
static void fail_cleanup_run(void) {
  void (*cleanup)(void) = fail_cleanup;
  if (cleanup == NULL || InterlockedExchange(&fail_cleanup_started, 1) != 0) return;
  fflush(stdout);
  fflush(stderr);
  cleanup();
}

[[noreturn]] static void fail_exit(void) {
  fail_cleanup_run();
  exit(EXIT_REPORTED_FAILURE);
}

void die(const char *message) {
  puts(message);
  fail_exit();
}

void die_decode_failed(void) { die("Error, couldn't decode attached data."); }

size_t system_text_strip(char *text, size_t length) {
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
    text[--length] = '\0';
  }
  return length;
}

static void os_error_print(const char *message, int32_t code) {
  char *text = NULL;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_FROM_SYSTEM, /* dwFlags */
      NULL,                           /* lpSource */
      (DWORD)code,                    /* dwMessageId */
      1033,                           /* dwLanguageId: US English */
      (LPSTR)&text,                   /* lpBuffer: allocated by the system */
      0,                              /* nSize */
      NULL);                          /* Arguments */
  // System texts end in CR LF (sometimes more than one); the line carries its own end.
  if (text != NULL) system_text_strip(text, length);
  // No text for the code (no US-English table, say): print an empty system text.
  fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)code, text != NULL ? text : "");
}

void die_os_error(const char *message, int32_t code) {
  os_error_print(message, code);
  fail_exit();
}

// A wide path, template or name as narrow text in the process's (default C) locale, on one
// line. "%ls" would stop the whole line at the first character that locale cannot express
// (anything above U+00FF, such as a Cyrillic user name in the temporary path) and drop the line
// end; such a character becomes '?' here instead. A control character (a newline in a name
// read from an import table, say) is shown as \xNN (common/text_escape.h), so that the message
// stays one line; every other text comes out byte for byte as "%ls" gives it.
static const char *wide_text_narrow(const wchar_t *text) {
  static char narrow[TEXT_ESCAPE_LENGTH * PATH_CAPACITY + 1];
  size_t used = 0;
  for (const wchar_t *p = text; *p != L'\0'; p++) {
    char bytes[MB_LEN_MAX > TEXT_ESCAPE_LENGTH ? MB_LEN_MAX : TEXT_ESCAPE_LENGTH];
    int n;
    if (text_escape_needed((uint32_t)*p)) {
      n = (int)text_escape_write(bytes, sizeof bytes, (uint32_t)*p);
    } else {
      n = wctomb(bytes, *p);
      if (n < 0) {
        bytes[0] = '?';
        n = 1;
      }
    }
    if (used + (size_t)n >= sizeof narrow) break;  // longer than any path buffer
    memcpy(narrow + used, bytes, (size_t)n);
    used += (size_t)n;
  }
  narrow[used] = '\0';
  return narrow;
}

void note_module_missing(const wchar_t *missing, const wchar_t *needed_by) {
  // One narrow buffer serves both names: each is written out before the next conversion.
  fprintf(stderr, "Error, '%s'", wide_text_narrow(missing));
  fprintf(stderr, " needed by '%s' was not found.\n", wide_text_narrow(needed_by));
}

void die_os_error_module_missing(const char *message, int32_t code, const wchar_t *missing,
                                 const wchar_t *needed_by) {
  os_error_print(message, code);
  note_module_missing(missing, needed_by);
  fail_exit();
}

void die_open_failed(const wchar_t *path) {
  fprintf(stderr, "Error, failed to open '%s' for writing.\n", wide_text_narrow(path));
  fail_exit();
}

void die_run_dir_moved(const wchar_t *path) {
  fprintf(stderr, "Error, the run directory '%s' was moved or replaced.\n", wide_text_narrow(path));
  fail_exit();
}

void die_program_path_too_long(const wchar_t *path) {
  fprintf(stderr, "Error, the program path '%s' is too long to be started.\n",
          wide_text_narrow(path));
  fail_exit();
}

void die_expand_failed(const wchar_t *template_text) {
  fprintf(stderr, "Error, couldn't runtime expand spec '%s'.\n", wide_text_narrow(template_text));
  fflush(stderr);  // the abort flushes nothing; the message must be out first
  die_abnormal();
}

void die_abnormal(void) {
  fail_cleanup_run();
  abort();
}

void die_exception(uint32_t status) {
  fail_cleanup_run();
  // Not the standard exit: after a fault its handlers and the streams' state cannot be trusted.
  TerminateProcess(GetCurrentProcess(), status);
  abort();  // not reached: termination of the calling process does not return
}
