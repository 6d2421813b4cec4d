// The run directory's security descriptor: a protected DACL, inherited by everything below,
// that lets only the run's own side write there.
#pragma once
#include <windows.h>

// The descriptor for a new run directory from this process's token (elevated or not, and its
// user), allocated with LocalAlloc; NULL when the token cannot be read.
PSECURITY_DESCRIPTOR run_dir_security_make(void);
