/* A prebuilt launcher image reduced to what the packer's image writer touches: the payload
 * section's header, linked last (payload_section.ld), and code that reads that section through
 * its first byte, so that a run shows which contents the completed image carries.
 *   payload_reader OFFSET...
 * prints the byte at each OFFSET from the section's start in hex on one line, then the text of
 * the image's RCDATA resource 1 ("resource: TEXT", or "resource: none"). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "common/payload_section.h"

/* The section as the build links it: the header alone, the magic and every field 0. */
__attribute__((section(PAYLOAD_SECTION_NAME), used)) const struct {
  unsigned char magic[PAYLOAD_SECTION_MAGIC_SIZE];
  unsigned char fields[PAYLOAD_SECTION_FIELD_COUNT * PAYLOAD_SECTION_FIELD_WIDTH];
} PAYLOAD_SECTION_SYMBOL = {{PAYLOAD_SECTION_MAGIC_BYTES}, {0}};

int main(int argc, char **argv) {
  /* The completed section reaches past the object's own size: the address is taken out of the
   * compiler's sight, so the code reads whatever the image holds there. */
  const volatile unsigned char *section = (const volatile unsigned char *)&PAYLOAD_SECTION_SYMBOL;
  __asm__("" : "+r"(section));
  for (int i = 1; i < argc; ++i) printf("%s%02x", i > 1 ? " " : "", section[strtoull(argv[i], NULL, 0)]);
  printf("\n");

  HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
  const char *text = loaded ? (const char *)LockResource(loaded) : NULL;
  if (text)
    printf("resource: %.*s\n", (int)SizeofResource(NULL, found), text);
  else
    printf("resource: none\n");
  return 0;
}
