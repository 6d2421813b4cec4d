// Extraction internals that tests drive directly: the directory creation behind every record
// and the list of directories known to exist. The launcher reaches them only through
// payload_extract.
#pragma once
#include <stdint.h>
#include <wchar.h>

// True when directory (a path below the root extraction writes under) is one extraction has
// made (names compared without regard to case) or makes now, new, remembering and holding it;
// false when it cannot be made, also when anything already stands at the name.
bool dir_ensure(const wchar_t *directory);
// Creates, top down through dir_ensure, every missing directory between root and the directory
// that contains file_path; true on success, and at once for a path that is not below root. A
// file_path that does not fit in PATH_CAPACITY units with its terminator is an abnormal end.
bool dir_parents_ensure(const wchar_t *root, const wchar_t *file_path);

// The number of directories in the known-directory list, and entry index in the order of
// insertion (NULL outside 0 .. count - 1). The launcher itself never asks.
int32_t dir_known_count(void);
const wchar_t *dir_known_entry(int32_t index);
