/* A main library written around main(argc, argv) with the installed header's UTF-8 macro, in
 * C (the example project compiles the header as C++): prints every argument's UTF-8 bytes in
 * hex, so the test compares bytes, not what a console or code page made of them, and the
 * active code page, which --code-page utf8 sets. */
#include <stdio.h>
#include <windows.h>

#include <stowaway/run_code.h>

static int utf8_main(int argc, char **argv) {
  printf("argc %d\n", argc);
  for (int i = 0; i < argc; i++) {
    printf("argv[%d]", i);
    for (const unsigned char *p = (const unsigned char *)argv[i]; *p != '\0'; p++) printf(" %02x", *p);
    printf("\n");
  }
  printf("argv[argc] %s\n", argv[argc] == NULL ? "NULL" : "set");
  printf("acp %u\n", GetACP());
  return 40 + argc;
}

STOWAWAY_RUN_CODE_UTF8(utf8_main)
