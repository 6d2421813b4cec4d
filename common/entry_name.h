/* The rules for archive entry names, one implementation for both programs: the packer refuses
 * to write what the launcher refuses to extract. A usable name is a plain relative path that
 * stays inside the run directory and names an ordinary file on Windows. */
#pragma once
#include <stddef.h>

/* One UTF-16 unit: the launcher's wchar_t is one, the packer (whose wchar_t is 32 bits) has
 * char16_t. */
#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t entry_name_unit;
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef char16_t entry_name_unit;
#endif

/* The longest component file systems on Windows take, in UTF-16 units. */
enum { ENTRY_NAME_COMPONENT_MAX = 255 };

/* Why a name or component is refused; the first rule it breaks, in this order. */
typedef enum {
  ENTRY_NAME_NO_PROBLEM,
  ENTRY_NAME_EMPTY_COMPONENT,        /* also a leading, doubled or trailing backslash */
  ENTRY_NAME_DOT_COMPONENT,          /* "." or "..": the way up and out */
  ENTRY_NAME_LONG_COMPONENT,         /* more than ENTRY_NAME_COMPONENT_MAX units */
  ENTRY_NAME_CONTROL_CHARACTER,      /* below U+0020 */
  ENTRY_NAME_FORBIDDEN_CHARACTER,    /* < > : " / \ | ? * (a drive, a stream, a separator) */
  ENTRY_NAME_UNPAIRED_SURROGATE,     /* half of a UTF-16 pair: no character, no file name */
  ENTRY_NAME_TRAILING_DOT_OR_BLANK,  /* Windows drops them: the file would get another name */
  ENTRY_NAME_DEVICE_NAME,            /* CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9,
                                        COM and LPT with a superscript 1, 2 or 3; any case,
                                        with or without an extension */
} entry_name_problem;

/* The problem of one path component of length units (a backslash in it is a forbidden
 * character), or ENTRY_NAME_NO_PROBLEM when it is a usable file name. */
entry_name_problem entry_name_component_check(const entry_name_unit *component, size_t length);
/* The first problem among the components of a name of length units, split at backslashes, or
 * ENTRY_NAME_NO_PROBLEM when the launcher may write it inside its run directory. */
entry_name_problem entry_name_check(const entry_name_unit *name, size_t length);

/* How the launcher runs the main program (the first entry), told by its name's ending alone, in
 * any case: a name ending ".dll" is a main library, which the launcher loads to call its
 * run_code; one ending ".exe" a program, which it starts as its child; anything else neither. */
typedef enum {
  ENTRY_MAIN_NEITHER,
  ENTRY_MAIN_LIBRARY,
  ENTRY_MAIN_PROGRAM,
} entry_main_form;
entry_main_form entry_main_form_of(const entry_name_unit *name, size_t length);
