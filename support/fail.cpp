// Failure reporting: the launcher's messages, their streams and exit codes.
#include "support/fail.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

enum { EXIT_REPORTED_FAILURE = 2 };

void die(const char *message) {
  puts(message);
  exit(EXIT_REPORTED_FAILURE);
}

size_t system_text_strip(char *text, size_t length) {
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
    text[--length] = '\0';
  }
  return length;
}

void die_os_error(const char *message, int32_t code) {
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
  exit(EXIT_REPORTED_FAILURE);
}

// "%ls" converts in the default C locale, which has no narrow form for characters above
// U+00FF: the runtime stops the line at the first such character. The exit code stays 2.
void die_open_failed(const wchar_t *path) {
  fprintf(stderr, "Error, failed to open '%ls' for writing.\n", path);
  exit(EXIT_REPORTED_FAILURE);
}

void die_expand_failed(const wchar_t *template_text) {
  fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", template_text);
  fflush(stderr);  // the abort flushes nothing; the message must be out first
  die_abnormal();
}

void die_abnormal(void) { abort(); }
