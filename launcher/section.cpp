// The payload section as the build links a launcher image: its header alone, every field 0.
// The packer fills the section and sets its size (common/payload_section.h); nothing in this
// image refers to it but through its first byte, which the readers elsewhere take as an extern
// array, never seeing these bytes, so that no compiler can fold the placeholder into the code.
#include "common/payload_section.h"

extern "C" __attribute__((section(PAYLOAD_SECTION_NAME), used, aligned(PAYLOAD_SECTION_DATA_ALIGNMENT)))
const unsigned char PAYLOAD_SECTION_SYMBOL[PAYLOAD_SECTION_HEADER_SIZE] = {PAYLOAD_SECTION_MAGIC_BYTES};
