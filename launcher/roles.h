// Run roles: a process is the parent run (started by a user) or the child run (started by
// its parent run, recognised through TOLVAR_ONEFILE_PARENT and the parent's executable path).
#pragma once
#include <wchar.h>

struct run_role {
  bool child;
  // The TOLVAR_ONEFILE_PARENT text a child run read (held until the process ends); NULL in a
  // parent run.
  wchar_t *marker;
};

// Decides the role. Never fails: every failed step makes this process a parent run.
run_role run_role_detect(void);
// Parent run only: removes the three cached run-identity variables and publishes this
// process's id in TOLVAR_ONEFILE_PARENT.
void run_parent_setup(void);
