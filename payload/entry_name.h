// Archive entry names that extraction accepts: a plain relative path that stays inside the run
// directory and names an ordinary file on Windows.
#pragma once
#include <wchar.h>

// True when name (NUL-terminated) is one or more components separated by single backslashes,
// each a usable file name: not empty, not "." or "..", no control character and none of
// < > : " / | ? *, not ending in a dot or blank, and not a device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, COM and LPT with a superscript 1, 2 or 3), in any case, with or without
// an extension. So no leading separator, no drive, no way up and out.
bool entry_name_safe(const wchar_t *name);
