// Extraction internals that tests drive directly: the directory creation behind every record
// and the list of directories known to exist. The launcher reaches them only through
// payload_extract.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "support/fail.h"

// The held directory that contains relative_file (a path below root, components separated by
// backslashes), every missing level made new on the way, top down, each relative to the one
// above and remembered and held (names compared without regard to case); root itself for a
// file right below it. NULL when a level cannot be made, also when anything already stands at
// its name, and once extraction has let go of the directories; *why is then left as it is,
// except where memory for the list ran out ("Error, couldn't allocate memory.").
HANDLE dir_parents_ensure(HANDLE root, const wchar_t *relative_file, failure *why);

// Empties the known-directory list: lets go of the directories it still holds and frees it.
// payload_extract_begin starts every extraction so.
void dir_known_reset(void);

// The number of directories in the known-directory list, and the relative path of entry index
// in the order of insertion (NULL outside 0 .. count - 1). The launcher itself never asks.
int32_t dir_known_count(void);
const wchar_t *dir_known_entry(int32_t index);
