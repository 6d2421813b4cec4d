// The launcher's entry point: the main sequence of a run, top to bottom. Each stage lives in
// the module named beside it.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "launcher/roles.h"       // role detection, parent set-up
#include "paths/template.h"       // run directory
#include "payload/reader.h"       // payload stream
#include "support/fail.h"         // failures

// Stages whose code has not landed yet end the run here, visibly, instead of pretending.
[[noreturn]] static void stage_missing(const char *stage) {
  fprintf(stderr, "Error, this launcher was built without %s.\n", stage);
  exit(2);
}

int wmain(int argc, wchar_t **argv) {
  // Before anything can load a library: the current directory leaves the search order.
  SetDllDirectoryW(L"");

  run_role role = run_role_detect();
  if (!role.child) run_parent_setup();

  // Both roles compute the same run directory: the child from the values its parent stored.
  template_program_set(argc > 0 ? argv[0] : NULL);
  bool expanded = template_expand(run_dir, run_dir_template, RUN_DIR_CAPACITY);
  run_dir_normalise();
  if (!expanded) die_expand_failed(run_dir_template);

  payload_open();
  stage_missing("extraction");
}
