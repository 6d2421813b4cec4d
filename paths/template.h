// Path templates: texts with {NAME} references (TEMP, HOME, PID, RANDOM, ...) expanded into
// concrete paths in bounded buffers, and the process-wide run directory they produce.
#pragma once
#include <stddef.h>
#include <wchar.h>

enum { RUN_DIR_CAPACITY = 4096 };

// The template of the per-run directory, chosen when the launcher is packed: the packer emits
// this definition beside the payload (--run-dir), having refused templates that name unknown
// variables, are not absolute or hold nothing that changes from run to run.
extern "C" const wchar_t run_dir_template[];

// The absolute run directory. Written once by the main sequence (template_expand, then
// run_dir_normalise); read afterwards by extraction, the main-library hand-off and the
// run-directory removal, which also runs on the console handler's thread.
extern wchar_t run_dir[RUN_DIR_CAPACITY];

// Records argv[0] of the entry point for {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR}; NULL
// (no first argument) makes those references an abnormal end.
void template_program_set(const wchar_t *argv0);

// Expands template_text into out (capacity_units, NUL included). True when the whole template
// was expanded; false when a literal found no room, a name is unknown or a folder lookup
// failed, with the text expanded so far in out. A value that does not fit is an abnormal end.
// Names match ignoring ASCII case; a second '{' restarts a reference and one left open at the
// end is dropped. A '}' outside a reference is literal text. A name longer than 1023 units
// matches nothing: closing it fails like any unknown name.
bool template_expand(wchar_t *out, const wchar_t *template_text, size_t capacity_units);
// Appends the current path of shell folder csidl to the text in out; false, out unchanged,
// when the folder's path cannot be had.
bool known_folder_append(wchar_t *out, int csidl, size_t capacity_units);
// Makes run_dir absolute in place; a failed query or a result that does not fit is an
// abnormal end.
void run_dir_normalise(void);
