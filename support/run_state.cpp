// Definitions of the state a run shares; who writes and reads each value is in the header.
#include "support/run_state.h"

wchar_t run_dir[PATH_CAPACITY];
wchar_t main_library_path[PATH_CAPACITY];
volatile bool run_dir_created;
