// The walk of a path template: literal text copied, each {NAME} reference looked up in the
// variables' table and its value appended by the caller's function. template_expand walks with
// the launcher's values; the template's fuzz target with values of its own, natively (wchar_t
// holds a UTF-16 unit there too).
#pragma once
#include <stddef.h>
#include <wchar.h>

#include "common/template_vars.h"
#include "support/fail.h"

enum { TEMPLATE_NAME_CAPACITY = 1024 };

// The variables, from the table the packer checks templates against.
enum template_var {
#define TEMPLATE_VAR_ENUM(name, absolute, per_run) TEMPLATE_VAR_##name,
  TEMPLATE_VARS(TEMPLATE_VAR_ENUM)
#undef TEMPLATE_VAR_ENUM
  TEMPLATE_VAR_UNKNOWN,
};

enum template_append_result { TEMPLATE_APPENDED, TEMPLATE_APPEND_FAILED, TEMPLATE_NO_PROGRAM };

// Appends the value of var behind the text in destination (capacity_units, NUL included),
// program being argv[0] of the entry point (NULL: none).
typedef template_append_result (*template_var_appender)(wchar_t *destination, size_t capacity_units,
                                                        template_var var, const wchar_t *program);

// Compares text with an upper-case text, folding ASCII letters only: the names are ASCII,
// and no locale may change what matches.
bool template_ascii_iequal(const wchar_t *text, const wchar_t *upper);

// Walks template_text into destination (capacity_units, at least 1), appending each
// reference's value through append: template_expand's contract, the values aside. No failure
// when the whole template was walked; the expansion's failure (FAILURE_EXPAND, naming
// template_text) when a literal found no room or append failed, with the text so far in
// destination; an abnormal end's (FAILURE_ABNORMAL) when append found no program.
failure template_walk(wchar_t *destination, size_t capacity_units, const wchar_t *template_text,
                      const wchar_t *program, template_var_appender append);
