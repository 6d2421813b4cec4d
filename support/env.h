// Environment access by ASCII name. A variable set to the empty text counts as absent.
#pragma once
#include <stddef.h>
#include <wchar.h>

enum { ENV_NAME_CAPACITY = 40, ENV_VALUE_CAPACITY = 32768 };

// A newly allocated copy of the value (the caller owns it), or NULL when the variable is
// absent, empty, longer than 32767 units or cannot be copied.
wchar_t *env_get(const char *name);
// Sets or removes a variable of this process; failures are silent.
void env_set(const char *name, const wchar_t *value);
void env_unset(const char *name);
