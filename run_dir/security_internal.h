// The run directory's descriptor as text, which tests check for both kinds of token; the
// launcher reaches it only through run_dir_security_make.
#pragma once
#include <stddef.h>
#include <wchar.h>

// The descriptor in SDDL: a protected DACL (nothing inherited from above) whose entries every
// file and directory below inherits; full access for SYSTEM and Administrators, and for
// user_sid (a SID in string form) too when the token is not elevated. A text that does not
// fit capacity_units is an abnormal end.
void run_dir_sddl_make(wchar_t *destination, size_t capacity_units, bool elevated,
                       const wchar_t *user_sid);
