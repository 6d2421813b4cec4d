// Environment access by ASCII name. A variable set to the empty text counts as absent.
#pragma once
#include <stddef.h>
#include <wchar.h>

enum { ENV_NAME_CAPACITY = 40, ENV_VALUE_CAPACITY = 32768 };

// Widens an ASCII name into out (capacity_units, normally ENV_NAME_CAPACITY); a byte that
// does not become exactly one wide character, or a name that does not fit, is an abnormal end.
void env_name_widen(const char *name, wchar_t *out, size_t capacity_units);
// A newly allocated copy of the value (the caller owns it), or NULL when the variable is
// absent, empty, longer than 32767 units or cannot be copied.
wchar_t *env_get(const char *name);
// Sets or removes a variable of this process; failures are silent.
void env_set(const char *name, const wchar_t *value);
void env_unset(const char *name);
