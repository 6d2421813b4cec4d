// How the launcher ends on a failure: one line and exit code 2 (a reported failure), or the
// standard abort with nothing of its own (an abnormal end). None of these returns.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// A parent run that has created its run directory must not leave it behind when it fails: it
// sets a clean-up here, which every operation below runs after writing its message and before
// the process ends (once; a failure inside the clean-up ends without it). NULL: none.
void fail_cleanup_set(void (*cleanup)(void));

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
// fail-fast is missing (and under Wine).
[[noreturn]] void die_abnormal(void);
// A fault no code handled (an access violation, say, in the launcher or in a system library it
// called): runs the clean-up like any failure, writes nothing, and ends the process at once
// with status, the exception's code, so that a crash never reads as success.
[[noreturn]] void die_exception(uint32_t status);
