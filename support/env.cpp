// Reading, setting and removing environment variables of this process by ASCII name.
#include "support/env.h"
#include "support/env_internal.h"

#include <stdlib.h>
#include <windows.h>

#include "support/bounded.h"

void env_name_widen(wchar_t *destination, size_t capacity_units, const char *name) {
  bounded_widen(destination, capacity_units, name);
}

// The value buffer is large (64 KiB); one process-wide buffer keeps it off the stack.
static wchar_t env_value_buffer[ENV_VALUE_CAPACITY];

wchar_t *env_get(const char *name) {
  wchar_t wide_name[ENV_NAME_CAPACITY];
  env_name_widen(wide_name, ENV_NAME_CAPACITY, name);
  DWORD length = GetEnvironmentVariableW(wide_name, env_value_buffer, ENV_VALUE_CAPACITY);
  // 0: absent or empty; above the capacity: the size the value would need.
  if (length == 0 || length > ENV_VALUE_CAPACITY) return NULL;
  return _wcsdup(env_value_buffer);
}

void env_set(const char *name, const wchar_t *value) {
  wchar_t wide_name[ENV_NAME_CAPACITY];
  env_name_widen(wide_name, ENV_NAME_CAPACITY, name);
  SetEnvironmentVariableW(wide_name, value);
}

void env_unset(const char *name) {
  wchar_t wide_name[ENV_NAME_CAPACITY];
  env_name_widen(wide_name, ENV_NAME_CAPACITY, name);
  SetEnvironmentVariableW(wide_name, NULL);
}
