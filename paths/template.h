// Path templates: texts with {NAME} references (TEMP, HOME, PID, RANDOM, ...) expanded into
// concrete paths in bounded buffers.
#pragma once
#include <stddef.h>
#include <wchar.h>

// Records argv[0] of the entry point for {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR}; NULL
// (no first argument) makes those references an abnormal end.
void template_program_set(const wchar_t *argv0);

// Expands template_text into destination (capacity_units, NUL included). True when the whole
// template was expanded; false when a literal found no room, a name is unknown or a folder
// lookup failed, with the text expanded so far in destination. A value that does not fit is
// an abnormal end. Names match ignoring ASCII case; a second '{' restarts a reference and one
// left open at the end is dropped. A '}' outside a reference is literal text. A name longer
// than 1023 units matches nothing: closing it fails like any unknown name.
bool template_expand(wchar_t *destination, size_t capacity_units, const wchar_t *template_text);
