// Run roles: a process is the parent run (started by a user) or the child run (started by
// its parent run, recognised through TOLVAR_ONEFILE_PARENT, which must name the process that
// created this one, and that process's executable path).
#pragma once
#include <wchar.h>

struct run_role {
  bool child;
  // The TOLVAR_ONEFILE_PARENT text a child run read (held until the process ends); NULL in a
  // parent run.
  wchar_t *marker;
};

// Decides the role. A marker that is not plain ASCII digits, or names any process but the
// one that created this process, or a creator running another executable: parent run. A
// marker naming the creator whose executable cannot be learnt reports "Error, couldn't
// confirm the parent process." (exit code 2): neither role would be safe.
run_role run_role_detect(void);
// Parent run only: removes the three cached run-identity variables and publishes this
// process's id in TOLVAR_ONEFILE_PARENT.
void run_parent_setup(void);
