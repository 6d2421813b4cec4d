// How the launcher ends on a failure: one line and exit code 2 (a reported failure), or the
// standard abort with nothing of its own (an abnormal end). A step that can fail returns a
// failure value, the line and ending it would end with; the entry point decides when the run
// ends, after its clean-up, through failure_end. The die operations below end at once: the
// failure values' endings, and what the entry point's fault handlers use. None of them returns.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Which ending a failure value stands for.
enum failure_kind {
  FAILURE_NONE,                   // success: no failure
  FAILURE_MESSAGE,                // die(message)
  FAILURE_OS_ERROR,               // die_os_error(message, code)
  FAILURE_OS_ERROR_MODULE_MISSING,  // die_os_error_module_missing(message, code, subject, other)
  FAILURE_OPEN,                   // die_open_failed(subject)
  FAILURE_RUN_DIR_MOVED,          // die_run_dir_moved(subject)
  FAILURE_PROGRAM_PATH_TOO_LONG,  // die_program_path_too_long(subject)
  FAILURE_EXPAND,                 // die_expand_failed(subject)
  FAILURE_ABNORMAL,               // die_abnormal()
};

// A step's outcome. The texts it points to are the step's (a literal, a run value, a buffer
// of the module that failed) and stay valid until the run ends.
struct failure {
  failure_kind kind;
  const char *message;      // FAILURE_MESSAGE, FAILURE_OS_ERROR*: the line's text
  int32_t code;             // FAILURE_OS_ERROR*: the system's error code
  const wchar_t *subject;   // the path, template or missing library the line names
  const wchar_t *other;     // FAILURE_OS_ERROR_MODULE_MISSING: the module that needs it
};

inline failure failure_none(void) { return failure{FAILURE_NONE, NULL, 0, NULL, NULL}; }
inline failure failure_message(const char *message) {
  return failure{FAILURE_MESSAGE, message, 0, NULL, NULL};
}
// "Error, couldn't decode attached data.": the payload is damaged or not the packer's.
inline failure failure_decode(void) { return failure_message("Error, couldn't decode attached data."); }
inline failure failure_os_error(const char *message, int32_t code) {
  return failure{FAILURE_OS_ERROR, message, code, NULL, NULL};
}
inline failure failure_os_error_module_missing(const char *message, int32_t code,
                                               const wchar_t *missing, const wchar_t *needed_by) {
  return failure{FAILURE_OS_ERROR_MODULE_MISSING, message, code, missing, needed_by};
}
inline failure failure_open(const wchar_t *path) { return failure{FAILURE_OPEN, NULL, 0, path, NULL}; }
inline failure failure_run_dir_moved(const wchar_t *path) {
  return failure{FAILURE_RUN_DIR_MOVED, NULL, 0, path, NULL};
}
inline failure failure_program_path_too_long(const wchar_t *path) {
  return failure{FAILURE_PROGRAM_PATH_TOO_LONG, NULL, 0, path, NULL};
}
inline failure failure_expand(const wchar_t *template_text) {
  return failure{FAILURE_EXPAND, NULL, 0, template_text, NULL};
}
inline failure failure_abnormal(void) { return failure{FAILURE_ABNORMAL, NULL, 0, NULL, NULL}; }
inline bool failed(const failure &outcome) { return outcome.kind != FAILURE_NONE; }

// Ends the process as the failure says (the die operation beside its kind): writes its line,
// then runs cleanup(context) when cleanup is not NULL, then exits. The entry point's ending.
[[noreturn]] void failure_end(const failure &outcome, void (*cleanup)(void *context), void *context);

// Writes message and a line end to standard output, then exits with code 2.
[[noreturn]] void die(const char *message);
// Writes "message ([Error code] system text)" to standard error, then exits with code 2.
// Callers pass GetLastError() read directly after the failed call.
[[noreturn]] void die_os_error(const char *message, int32_t code);
// Writes "Error, '<missing>' needed by '<needed_by>' was not found." to standard error: the
// line that names what kept the main program from starting, after its own failure line (or
// after it has ended with STATUS_DLL_NOT_FOUND). Returns. Here and below, every path and name
// is printed in the C locale (a character above U+00FF as '?') with its control characters
// (U+0000 to U+001F, U+007F, U+0080 to U+009F) as \xNN: each message is one line.
void note_module_missing(const wchar_t *missing, const wchar_t *needed_by);
// die_os_error, with note_module_missing's line behind its own before the process ends.
[[noreturn]] void die_os_error_module_missing(const char *message, int32_t code,
                                              const wchar_t *missing, const wchar_t *needed_by);
// Writes "Error, couldn't decode attached data." to standard output, then exits with code 2:
// the payload is damaged or was not written by the packer.
[[noreturn]] void die_decode_failed(void);
// Writes "Error, failed to open '<path>' for writing." to standard error, exits with code 2.
[[noreturn]] void die_open_failed(const wchar_t *path);
// Writes "Error, the run directory '<path>' was moved or replaced." to standard error, exits
// with code 2: the path no longer names the directory this run made.
[[noreturn]] void die_run_dir_moved(const wchar_t *path);
// Writes "Error, the program path '<path>' is too long to be started." to standard error,
// exits with code 2: process creation takes the path neither as it is nor in a short form.
[[noreturn]] void die_program_path_too_long(const wchar_t *path);
// Writes "Error, couldn't runtime expand spec '<template>'." to standard error, then aborts.
[[noreturn]] void die_expand_failed(const wchar_t *template_text);
// The abnormal end: the standard abort, which writes nothing of its own. With the Universal
// CRT's default settings it ends through fail-fast (status 0xC0000409); exit code 3 where
// fail-fast is missing (and under Wine). It stays where a broken invariant is found (a value
// that does not fit its buffer, say) rather than coming back as a value; a parent run hears it
// through its SIGABRT handler, which cleans up before the process ends.
[[noreturn]] void die_abnormal(void);
// A fault no code handled (an access violation, say, in the launcher or in a system library it
// called), after the caller's clean-up: writes nothing and ends the process at once with
// status, the exception's code, so that a crash never reads as success.
[[noreturn]] void die_exception(uint32_t status);
