/* Control characters in messages, one rule for both programs: every line either of them prints
 * stays one line whatever a name in it holds. A control character (U+0000 to U+001F, U+007F,
 * and the C1 range U+0080 to U+009F, which some terminals act on too) is shown as "\x" and two
 * lowercase hexadecimal digits: a newline as \x0a. Each program walks its own text (UTF-16
 * units in the launcher, UTF-8 in the packer) and asks here about each character. */
#pragma once
#include <stddef.h>
#include <stdint.h>

/* The length of one escape, "\xNN". */
enum { TEXT_ESCAPE_LENGTH = 4 };

/* Whether character (a code point, or a UTF-16 unit) is a control character. */
bool text_escape_needed(uint32_t character);
/* Writes the escape of value (below 0x100) into out, of capacity chars, without a NUL; returns
 * TEXT_ESCAPE_LENGTH, or 0 (writing nothing) when it does not fit. */
size_t text_escape_write(char *out, size_t capacity, uint32_t value);
