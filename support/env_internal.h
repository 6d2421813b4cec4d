// Environment internals that tests drive directly; the launcher reaches them only through
// env_get, env_set and env_unset.
#pragma once
#include <stddef.h>
#include <wchar.h>

// Widens an ASCII name into destination (capacity_units, normally ENV_NAME_CAPACITY); a byte
// that does not become exactly one wide character, or a name that does not fit, is an
// abnormal end.
void env_name_widen(wchar_t *destination, size_t capacity_units, const char *name);
