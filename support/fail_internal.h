// Failure-reporting internals that tests drive directly; the launcher reaches them only
// through die_os_error.
#pragma once
#include <stddef.h>

// Cuts every trailing carriage return and line feed, in any mix, from text (length chars,
// NUL-terminated) and stops at the first other character; returns the new length.
size_t system_text_strip(char *text, size_t length);
