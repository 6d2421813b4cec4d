// Run roles: a process is the parent run (started by a user) or the child run (started by
// its parent run, recognised through TOLVAR_ONEFILE_PARENT, which must name the process that
// created this one, and that process's executable path).
#pragma once
#include <wchar.h>

#include "support/fail.h"

// Decides the role, once, first thing: *child true for a child run. A marker that is not plain
// ASCII digits, or names any process but the one that created this process, or a creator
// running another executable: parent run (false). A marker naming the creator whose executable
// cannot be learnt fails with "Error, couldn't confirm the parent process.": neither role
// would be safe. A child run's inherited run values must have their parent's form
// (identity_inherited_check), or the run ends abnormally.
failure run_role_decide(bool *child);
// Parent run only: removes the three cached run-identity variables and publishes this
// process's id in TOLVAR_ONEFILE_PARENT.
void run_parent_setup(void);
