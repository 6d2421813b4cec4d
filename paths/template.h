// Path templates: texts with {NAME} references (TEMP, HOME, PID, RANDOM, ...) expanded into
// concrete paths in bounded buffers.
#pragma once
#include <stddef.h>
#include <wchar.h>

#include "support/fail.h"

// Expands template_text into destination (capacity_units, NUL included), program (argv[0] of
// the entry point, NULL without one) behind {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR}. No
// failure when the whole template was expanded. "Error, couldn't runtime expand spec
// '<template_text>'." when a literal found no room, a name is unknown or a folder lookup
// failed, with the text expanded so far in destination; an abnormal end for a program
// reference without a program. A value that does not fit is an abnormal end at once. Names
// match ignoring ASCII case; a second '{' restarts a reference and one left open at the end is
// dropped. A '}' outside a reference is literal text. A name longer than 1023 units matches
// nothing: closing it fails like any unknown name.
failure template_expand(wchar_t *destination, size_t capacity_units, const wchar_t *template_text,
                        const wchar_t *program);
