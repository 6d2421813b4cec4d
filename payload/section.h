// What the packer put into this launcher's payload section (common/payload_section.h): the
// payload, the kept run directory's file table and the launcher texts, each checked to lie
// inside the section before it is handed out.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "common/payload_section.h"
#include "support/fail.h"

// First, before any field is read: a section that is not one the packer wrote (no magic, a
// range or a text reaching outside it) fails with "Error, couldn't find attached data
// header.", as a payload without its header does. Once it has passed, the operations below
// cannot fail: the section is part of the image and never changes.
failure payload_section_check(void);
// The payload's first byte, its length in *length.
const unsigned char *payload_section_payload(uint64_t *length);
// The kept run directory's file table (common/cache_table.h), its length in *length: 0 for a
// launcher that unpacks afresh every run.
const unsigned char *payload_section_table(uint64_t *length);
// Whether the packer set flag (common/payload_section.h).
bool payload_section_flag_is(payload_section_flag flag);
// The launcher text of the field PAYLOAD_SECTION_TEXT_<text> (common/launcher_texts.h).
const wchar_t *payload_section_text(payload_section_field text);
