// Naming the library that keeps the main program from starting: when its load or its process
// fails because a module is missing, the system says no more than "module not found". This
// reads the import tables of the main program and of the libraries beside it that it needs, and
// looks for each imported library where the start did, to name the first one that is nowhere.
#pragma once
#include <stddef.h>
#include <wchar.h>

// Looks for a library that module (an absolute path) needs, directly or through a library
// found in module's directory, and that lies neither in module's directory nor in run_dir nor
// in System32, where the start looked for it; API-set names (api-ms-win-*, ext-ms-*) are the
// system's and never missing. True with the missing library's name in missing and the file
// name of the module that imports it in needed_by, each cut to fit its capacity_units; false
// when none is found missing.
bool module_missing_find(const wchar_t *module, const wchar_t *run_dir, wchar_t *missing,
                         size_t missing_capacity_units, wchar_t *needed_by,
                         size_t needed_by_capacity_units);
