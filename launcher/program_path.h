// The path a packed program (the second form's main program) is started from. Process creation
// takes a program's path only below MAX_PATH units: a longer one, below a long temporary
// directory, is started through the short (8.3) form of the run directory, the program's own
// name inside it as it is; where even that does not fit, the run is refused.
#pragma once
#include <wchar.h>
#include <windows.h>

#include "support/fail.h"

// Parent run, packed program only, with the run directory made and held: the path to start the
// program at main_path (run_dir + "\" + its name, run_dir held as run_dir_held) from, in
// *startable. That is main_path itself while it is shorter than MAX_PATH units; otherwise the
// run directory's short form, "\\?\" before it, + "\" + the name, once the short form is
// checked to name the held directory (compared as the system identifies files), while that is
// shorter than MAX_PATH. Fails with "Error, the program path '<main_path>' is too long to be
// started." when neither is (short names switched off on the volume, or folders whose names
// are short already), and with "Error, the run directory '<run_dir>' was moved or replaced."
// when the short form names another directory. Called before extraction, the run directory
// made and still empty, so that a refusal unpacks nothing; and again right before the start,
// as a kept directory may have been renamed into place since. *startable stays valid until the
// next call.
failure program_path_startable(const wchar_t *main_path, const wchar_t *run_dir,
                               HANDLE run_dir_held, const wchar_t **startable);
