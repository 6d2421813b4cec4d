/* A launcher image's payload section: what makes one launcher differ from another. The build
 * links each launcher image once, with this section last (behind the base relocations,
 * page-aligned at a fixed address) holding only its header, every length 0; the packer plays
 * the last step of the link for exactly this section: it fills it, sets its size, and writes
 * the image's resources as a section behind it. The launcher reaches everything here through
 * the section's first byte (the symbol PAYLOAD_SECTION_SYMBOL), never by opening its own file.
 *
 * Layout, every offset counted from the section's first byte and every integer little-endian:
 *   0   PAYLOAD_SECTION_MAGIC (8 bytes)
 *   8   PAYLOAD_SECTION_FIELD_COUNT fields of 8 bytes each, in the order of payload_section_field
 *   then the data the fields point at: the payload (common/payload_format.h) 8-aligned, the
 *   kept run directory's file table (common/cache_table.h) 8-aligned, and each launcher text
 *   (common/launcher_texts.h: the run-directory template, the build texts, the payload id) as
 *   NUL-terminated UTF-16LE, 2-aligned.
 * A text field holds its text's offset; an empty table has length 0 (and offset 0); the flags
 * field holds payload_section_flag bits, no others. The section as the build links it holds
 * the header alone: all fields 0, which the launcher never runs with (the packer always writes
 * a payload). */
#pragma once
#include <stdint.h>

#include "common/launcher_texts.h"

/* The section's name in the image's section table (at most 8 bytes). */
#define PAYLOAD_SECTION_NAME ".payload"
/* The symbol of the section's first byte, which the launcher reads the header through, and its
 * name as a string. */
#define PAYLOAD_SECTION_SYMBOL payload_section
#define PAYLOAD_SECTION_SYMBOL_NAME "payload_section"

enum {
  PAYLOAD_SECTION_MAGIC_SIZE = 8,
  PAYLOAD_SECTION_FIELD_WIDTH = 8,
  /* The payload and the file table start at a multiple of this, texts at a multiple of 2. */
  PAYLOAD_SECTION_DATA_ALIGNMENT = 8,
};

/* The last byte counts the layout's versions: a packer reads only its own layout back. The
 * bytes as an initializer, for the sections that the build links. */
#define PAYLOAD_SECTION_MAGIC_BYTES 'S', 'T', 'O', 'W', 'P', 'A', 'Y', '2'
static const unsigned char PAYLOAD_SECTION_MAGIC[PAYLOAD_SECTION_MAGIC_SIZE] = {PAYLOAD_SECTION_MAGIC_BYTES};

/* How a windowed launcher behaves, bits of the PAYLOAD_SECTION_FLAGS field (0 in a console
 * launcher, which has neither a box nor a progress window). */
enum payload_section_flag {
  /* No message box for the launcher's own failure (--quiet-errors): for a program that other
   * programs run, where nobody would close the box. The line still goes to a stream or the
   * console the launcher was started from. */
  PAYLOAD_SECTION_FLAG_QUIET_ERRORS = 1,
  /* No progress window while a long first start unpacks (--no-progress). */
  PAYLOAD_SECTION_FLAG_NO_PROGRESS = 2,
  PAYLOAD_SECTION_FLAGS_KNOWN = PAYLOAD_SECTION_FLAG_QUIET_ERRORS | PAYLOAD_SECTION_FLAG_NO_PROGRESS,
};

/* The header's fields, in order: the payload, the file table, the flags, then one offset a
 * launcher text, in the order of LAUNCHER_TEXTS. */
enum payload_section_field {
  PAYLOAD_SECTION_PAYLOAD_OFFSET,
  PAYLOAD_SECTION_PAYLOAD_LENGTH,
  PAYLOAD_SECTION_TABLE_OFFSET,
  PAYLOAD_SECTION_TABLE_LENGTH,
  PAYLOAD_SECTION_FLAGS,
#define PAYLOAD_SECTION_TEXT_FIELD(text, setting) PAYLOAD_SECTION_TEXT_##text,
  LAUNCHER_TEXTS(PAYLOAD_SECTION_TEXT_FIELD)
#undef PAYLOAD_SECTION_TEXT_FIELD
  PAYLOAD_SECTION_FIELD_COUNT
};

enum { PAYLOAD_SECTION_HEADER_SIZE = PAYLOAD_SECTION_MAGIC_SIZE + PAYLOAD_SECTION_FIELD_COUNT * PAYLOAD_SECTION_FIELD_WIDTH };
