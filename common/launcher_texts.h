/* The texts a launcher carries in its payload section (common/payload_section.h) beside the
 * payload: the packer writes them, the launcher reads them. */
#pragma once

/* NUL-terminated UTF-16 texts, in this order. One row a text: X(TEXT, SETTING), TEXT naming it
 * in both programs, SETTING being the packer's setting it holds (its option is --SETTING with
 * '-' for '_'). The first is the run-directory template; the others are the build texts of the
 * version resource that templates can name ({COMPANY} and on), and the payload's id,
 * {PAYLOAD_ID} (common/cache_table.h). */
#define LAUNCHER_TEXTS(X)                           \
  X(run_dir_template, run_dir)                      \
  X(build_text_company, company)                    \
  X(build_text_product, product)                    \
  X(build_text_version, version)                    \
  X(build_text_file_version, file_version)          \
  X(build_text_product_version, product_version)   \
  X(payload_id_text, payload_id)
