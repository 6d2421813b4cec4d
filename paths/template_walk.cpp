// The walk of a path template (template_walk.h): its references found, their names matched
// against the variables' table, literal text copied within the buffer's room.
#include "paths/template_walk.h"

// Each variable's name, upper case, at the index of its template_var.
static const wchar_t *const template_var_names[] = {
#define TEMPLATE_VAR_NAME(name, absolute, per_run) L"" #name,
    TEMPLATE_VARS(TEMPLATE_VAR_NAME)
#undef TEMPLATE_VAR_NAME
};

static wchar_t template_ascii_upper(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? (wchar_t)(c - L'a' + L'A') : c;
}

bool template_ascii_iequal(const wchar_t *text, const wchar_t *upper) {
  while (*text != L'\0' && template_ascii_upper(*text) == *upper) {
    text++;
    upper++;
  }
  return *text == L'\0' && *upper == L'\0';
}

static template_var template_var_find(const wchar_t *name) {
  for (int var = 0; var < TEMPLATE_VAR_UNKNOWN; var++) {
    if (template_ascii_iequal(name, template_var_names[var])) return (template_var)var;
  }
  return TEMPLATE_VAR_UNKNOWN;
}

failure template_walk(wchar_t *destination, size_t capacity_units, const wchar_t *template_text,
                      const wchar_t *program, template_var_appender append) {
  destination[0] = L'\0';
  size_t used = 0;
  wchar_t name[TEMPLATE_NAME_CAPACITY];
  size_t name_length = 0;
  // A name too long for the buffer can match no table entry; it is kept as "overlong" and
  // then fails, restarts or is dropped exactly like any other unknown name.
  bool name_overlong = false;
  bool reference_open = false;

  for (const wchar_t *p = template_text; *p != L'\0'; p++) {
    if (*p == L'{') {
      reference_open = true;
      name_length = 0;
      name_overlong = false;
    } else if (*p == L'}' && reference_open) {
      reference_open = false;
      name[name_length] = L'\0';
      template_var var = name_overlong ? TEMPLATE_VAR_UNKNOWN : template_var_find(name);
      template_append_result appended = append(destination, capacity_units, var, program);
      if (appended == TEMPLATE_NO_PROGRAM) return failure_abnormal();
      if (appended == TEMPLATE_APPEND_FAILED) return failure_expand(template_text);
      used = wcslen(destination);
    } else if (reference_open) {
      if (name_length + 1 < TEMPLATE_NAME_CAPACITY) {
        name[name_length++] = *p;
      } else {
        name_overlong = true;
      }
    } else {
      // Literal text, a '}' without an open reference included. The character and the NUL
      // behind it need two units.
      if (capacity_units - used < 2) return failure_expand(template_text);
      destination[used++] = *p;
      destination[used] = L'\0';
    }
  }
  // A reference still open here is dropped: the output holds the text before its '{'.
  return failure_none();
}
