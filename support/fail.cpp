// Failure reporting: the launcher's messages, their streams and exit codes.
#include "support/fail.h"
#include "support/fail_internal.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "common/text_escape.h"
#include "support/capacity.h"
#include "support/surface.h"

enum { EXIT_REPORTED_FAILURE = 2 };

size_t system_text_strip(char *text, size_t length) {
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
    text[--length] = '\0';
  }
  return length;
}

// The failure's text as it is built: its lines, each with its end, handed whole to the surface.
static char fail_text[2 * (TEXT_ESCAPE_LENGTH * PATH_CAPACITY + 1024)];
static size_t fail_text_used;

// Appends to fail_text as printf formats; what does not fit is cut (no path is that long).
static void fail_text_append(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = vsnprintf(fail_text + fail_text_used, sizeof fail_text - fail_text_used, format, arguments);
  va_end(arguments);
  if (n > 0) fail_text_used += (size_t)n < sizeof fail_text - fail_text_used ? (size_t)n : sizeof fail_text - 1 - fail_text_used;
}

static void os_error_append(const char *message, int32_t code) {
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
  fail_text_append("%s ([Error %ld] %s)\n", message, (long)code, text != NULL ? text : "");
  LocalFree(text);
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

// The missing-library line, appended to fail_text. One narrow buffer serves both names: each
// is appended before the next conversion.
static void module_missing_append(const wchar_t *missing, const wchar_t *needed_by) {
  fail_text_append("Error, '%s'", wide_text_narrow(missing));
  fail_text_append(" needed by '%s' was not found.\n", wide_text_narrow(needed_by));
}

// Hands the lines built to the surface and starts the next text; false when the surface holds
// them back for surface_held_show.
static bool fail_text_show(surface_stream stream) {
  bool shown = surface_text_show(stream, fail_text);
  fail_text_used = 0;
  fail_text[0] = '\0';
  return shown;
}

void note_module_missing(const wchar_t *missing, const wchar_t *needed_by) {
  module_missing_append(missing, needed_by);
  if (!fail_text_show(SURFACE_STREAM_ERROR)) surface_held_show();
}

// Writes the failure's lines, as the die operation of its kind does; nothing for an abnormal
// end. Each text goes whole to the surface, which the launcher's two forms show their own way;
// false when the surface holds it back until the clean-up is done.
static bool failure_report(const failure &outcome) {
  switch (outcome.kind) {
    case FAILURE_MESSAGE:
      fail_text_append("%s\n", outcome.message);
      return fail_text_show(SURFACE_STREAM_OUTPUT);
    case FAILURE_OS_ERROR:
      os_error_append(outcome.message, outcome.code);
      break;
    case FAILURE_OS_ERROR_MODULE_MISSING:
      os_error_append(outcome.message, outcome.code);
      module_missing_append(outcome.subject, outcome.other);
      break;
    case FAILURE_OPEN:
      fail_text_append("Error, failed to open '%s' for writing.\n", wide_text_narrow(outcome.subject));
      break;
    case FAILURE_RUN_DIR_MOVED:
      fail_text_append("Error, the run directory '%s' was moved or replaced.\n", wide_text_narrow(outcome.subject));
      break;
    case FAILURE_PROGRAM_PATH_TOO_LONG:
      fail_text_append("Error, the program path '%s' is too long to be started.\n",
                       wide_text_narrow(outcome.subject));
      break;
    case FAILURE_EXPAND:
      fail_text_append("Error, couldn't runtime expand spec '%s'.\n", wide_text_narrow(outcome.subject));
      break;
    case FAILURE_NONE:
    case FAILURE_ABNORMAL:
      return true;
  }
  return fail_text_show(SURFACE_STREAM_ERROR);
}

void failure_end(const failure &outcome, void (*cleanup)(void *context), void *context) {
  // A progress window would show a start that is over.
  surface_progress_end();
  bool shown = failure_report(outcome);
  // The line is out before the clean-up, which may take a while on a held directory; the
  // abort flushes nothing. A box, which waits for the user, comes after it.
  fflush(stdout);
  fflush(stderr);
  if (cleanup != NULL) cleanup(context);
  if (!shown) surface_held_show();
  switch (outcome.kind) {
    case FAILURE_EXPAND:
    case FAILURE_ABNORMAL:
    // No failure has nothing to end with: reaching here is a caller's fault.
    case FAILURE_NONE:
      abort();
    default:
      exit(EXIT_REPORTED_FAILURE);
  }
}

void die(const char *message) { failure_end(failure_message(message), NULL, NULL); }

void die_decode_failed(void) { failure_end(failure_decode(), NULL, NULL); }

void die_os_error(const char *message, int32_t code) {
  failure_end(failure_os_error(message, code), NULL, NULL);
}

void die_os_error_module_missing(const char *message, int32_t code, const wchar_t *missing,
                                 const wchar_t *needed_by) {
  failure_end(failure_os_error_module_missing(message, code, missing, needed_by), NULL, NULL);
}

void die_open_failed(const wchar_t *path) { failure_end(failure_open(path), NULL, NULL); }

void die_run_dir_moved(const wchar_t *path) { failure_end(failure_run_dir_moved(path), NULL, NULL); }

void die_program_path_too_long(const wchar_t *path) {
  failure_end(failure_program_path_too_long(path), NULL, NULL);
}

void die_expand_failed(const wchar_t *template_text) {
  failure_end(failure_expand(template_text), NULL, NULL);
}

void die_abnormal(void) { abort(); }

void die_exception(uint32_t status) {
  // Not the standard exit: after a fault its handlers and the streams' state cannot be trusted.
  TerminateProcess(GetCurrentProcess(), status);
  abort();  // not reached: termination of the calling process does not return
}
