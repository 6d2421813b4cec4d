// The run directory's security descriptor: a protected DACL, inherited by everything below,
// that lets only the run's own side write there.
#pragma once
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

// The descriptor in SDDL: a protected DACL (nothing inherited from above) whose entries every
// file and directory below inherits; full access for SYSTEM and Administrators, and for
// user_sid (a SID in string form) too when the token is not elevated. A text that does not
// fit capacity_units is an abnormal end.
void run_dir_sddl_make(wchar_t *destination, size_t capacity_units, bool elevated,
                       const wchar_t *user_sid);
// The descriptor for a new run directory from this process's token (elevated or not, and its
// user), allocated with LocalAlloc; NULL when the token cannot be read.
PSECURITY_DESCRIPTOR run_dir_security_make(void);
