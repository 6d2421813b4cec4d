// Directories this process made and holds. Created and opened in one step, so the handle is to
// the very directory the call made, never to one found at the name; held without delete
// sharing, so that while the handle lives nobody can rename, replace or delete the directory,
// and a path through it keeps naming what this process made.
#pragma once
#include <windows.h>

// Creates the directory at path (absolute, plain or "\\?\" form) with descriptor (NULL: what
// the parent passes on) and returns it held; INVALID_HANDLE_VALUE when it cannot be made, with
// the system's error code in *error: ERROR_ALREADY_EXISTS when anything stands at the name (a
// directory, a file, a link), which is left as it is and never opened; ERROR_PATH_NOT_FOUND
// when a directory above is missing. The caller closes the handle to let the directory go.
HANDLE dir_held_create(const wchar_t *path, PSECURITY_DESCRIPTOR descriptor, DWORD *error);
// True when path names the held directory (the same file on the same volume), a link at path
// being looked at as itself, never followed; false when it names anything else, or nothing.
bool dir_held_is_at(HANDLE held, const wchar_t *path);
