// Executable-path internals that tests drive directly; the launcher reaches them only through
// path_resolve.
#pragma once
#include <wchar.h>

// Removes, in place, a "\\?\" prefix that stands before a drive letter and colon, and turns
// "\\?\UNC\server\share" into "\\server\share"; every other text stays as it is.
void path_prefix_strip(wchar_t *path);
