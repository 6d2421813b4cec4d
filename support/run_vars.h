// The six environment variables of a run: through them the parent run hands its identity to
// the child run (which computes the same run directory from them) and tells the application
// where the launcher lives. The names are part of the launcher's interface; they are written
// here once.
#pragma once

// The parent run's process id, in decimal: the child run's role marker and {PID}.
static const char RUN_VAR_PARENT[] = "TOLVAR_ONEFILE_PARENT";
// The cached texts of {TIME}, {TIME_US} and {RANDOM}; a parent run removes inherited ones.
static const char RUN_VAR_START[] = "TOLVAR_ONEFILE_START";
static const char RUN_VAR_TIME_US[] = "TOLVAR_ONEFILE_TIME_US";
static const char RUN_VAR_RANDOM[] = "TOLVAR_ONEFILE_RANDOM";
// For the application only: the launcher's directory and the first argument as typed.
static const char RUN_VAR_DIRECTORY[] = "TOLVAR_ONEFILE_DIRECTORY";
static const char RUN_VAR_ORIGINAL_ARGV0[] = "TOLVAR_ORIGINAL_ARGV0";
