// Expands the five build-text references with the texts that the packer wrote into this
// program's payload section (it is completed by the packer as a launcher image is) and prints
// the result as UTF-8, so a test can compare it with the packer's settings.
#include <stdio.h>
#include <windows.h>

#include "paths/template.h"
#include "payload/section.h"

int wmain(int argc, wchar_t **argv) {
  wchar_t expanded[4096];
  if (failed(payload_section_check()) ||
      failed(template_expand(expanded, 4096, L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}",
                             argc > 0 ? argv[0] : NULL))) {
    return 1;
  }
  char utf8[4 * 4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, expanded, -1, utf8, sizeof utf8, NULL, NULL);
  if (n == 0) return 1;
  fwrite(utf8, 1, (size_t)n - 1, stdout);
  return 0;
}
