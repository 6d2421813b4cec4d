/* The variables of run-directory templates: the launcher expands them (paths/template.cpp
 * builds its names and enum from this table), the packer checks a template against them and
 * names them in its messages and help (pack/run_dir_template.cpp). A new variable is one row here and
 * its value in the launcher's template_var_append, which the compiler asks for (-Wswitch).
 *
 * One row a variable: X(NAME, ABSOLUTE, PER_RUN), NAME as written between braces (matched
 * ignoring ASCII case), ABSOLUTE 1 when its value is an absolute path (so it may start a
 * template), PER_RUN 1 when its value differs from run to run (a template needs one of these,
 * or the second run would meet the first one's directory). The packer lists them in this
 * order. */
#pragma once

#define TEMPLATE_VARS(X)       \
  X(TEMP, 1, 0)                \
  X(HOME, 1, 0)                \
  X(CACHE_DIR, 1, 0)           \
  X(PROGRAM, 0, 0)             \
  X(PROGRAM_BASE, 0, 0)        \
  X(PROGRAM_DIR, 1, 0)         \
  X(PID, 0, 1)                 \
  X(TIME, 0, 0)                \
  X(TIME_US, 0, 1)             \
  X(RANDOM, 0, 1)              \
  X(COMPANY, 0, 0)             \
  X(PRODUCT, 0, 0)             \
  X(VERSION, 0, 0)             \
  X(FILE_VERSION, 0, 0)        \
  X(PRODUCT_VERSION, 0, 0)      \
  X(PAYLOAD_ID, 0, 0)
