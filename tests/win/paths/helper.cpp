// A helper program for the paths tests: performs one expansion named by its arguments in a
// process of its own and prints the result, so that the tests can watch abnormal ends and the
// entry point's argv[0].
//
//   paths_helper expand <capacity> <template>   prints "1|<text>" or "0|<text>"
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "paths/template.h"
#include "tests/win/common/helper.h"

static wchar_t helper_output[HELPER_PRINT_CAPACITY];

static int helper_expand(const wchar_t *program, const wchar_t *capacity_text, const wchar_t *template_text) {
  size_t capacity = (size_t)wcstoul(capacity_text, NULL, 10);
  if (capacity == 0 || capacity > HELPER_PRINT_CAPACITY) return 64;
  failure outcome = template_expand(helper_output, capacity, template_text, program);
  if (outcome.kind != FAILURE_EXPAND) failure_end_on(outcome);
  fputs(failed(outcome) ? "0|" : "1|", stdout);
  helper_print(helper_output);
  fputs("\n", stdout);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  if (argc == 4 && wcscmp(argv[1], L"expand") == 0) return helper_expand(argv[0], argv[2], argv[3]);
  fputs("usage: paths_helper expand ...\n", stderr);
  return 64;
}
