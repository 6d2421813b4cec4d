// Template internals that tests drive directly; the launcher reaches them only through
// template_expand.
#pragma once
#include <stddef.h>
#include <wchar.h>

// Appends the current path of shell folder csidl to the text in destination; false,
// destination unchanged, when the folder's path cannot be had.
bool known_folder_append(wchar_t *destination, size_t capacity_units, int csidl);
