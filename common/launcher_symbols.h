/* The symbols a packed launcher links against: the packer defines them in the assembly source
 * it writes beside the payload (pack/resources.cpp), the launcher core uses them. Both take
 * the names from here; the declarations are the launcher's alone (Windows, where wchar_t is
 * one UTF-16 unit), so the packer sees the names and never a declaration of another type. */
#pragma once

/* The payload in read-only data: its bytes (aligned to 8) and, right behind them, its length
 * in bytes as an unsigned 64-bit integer (8-aligned too). */
#define LAUNCHER_SYMBOL_PAYLOAD_BYTES payload_bytes
#define LAUNCHER_SYMBOL_PAYLOAD_LENGTH payload_length
/* The file table of a launcher that keeps its run directory (common/cache_table.h): its bytes
 * and, right behind them, its length (0: no table, a fresh run directory every run). */
#define LAUNCHER_SYMBOL_CACHE_TABLE cache_table
#define LAUNCHER_SYMBOL_CACHE_TABLE_LENGTH cache_table_length

/* NUL-terminated UTF-16 texts the packer defines right behind the payload length, in this
 * order. One row a text: X(SYMBOL, SETTING), SETTING being the packer's setting it holds (its
 * option is --SETTING with '-' for '_'). The first is the run-directory template; the others
 * are the build texts of the version resource that templates can name ({COMPANY} and on), and
 * the payload's id, {PAYLOAD_ID} (common/cache_table.h). */
#define LAUNCHER_SYMBOL_TEXTS(X)                    \
  X(run_dir_template, run_dir)                      \
  X(build_text_company, company)                    \
  X(build_text_product, product)                    \
  X(build_text_version, version)                    \
  X(build_text_file_version, file_version)          \
  X(build_text_product_version, product_version)   \
  X(payload_id_text, payload_id)

/* A symbol's name as a string literal: LAUNCHER_SYMBOL_NAME(LAUNCHER_SYMBOL_PAYLOAD_BYTES). */
#define LAUNCHER_SYMBOL_NAME(symbol) LAUNCHER_SYMBOL_NAME_(symbol)
#define LAUNCHER_SYMBOL_NAME_(symbol) #symbol

#if defined(_WIN32)
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define LAUNCHER_SYMBOL_EXTERN extern "C"
#else
#define LAUNCHER_SYMBOL_EXTERN extern
#endif

LAUNCHER_SYMBOL_EXTERN const unsigned char LAUNCHER_SYMBOL_PAYLOAD_BYTES[];
LAUNCHER_SYMBOL_EXTERN const uint64_t LAUNCHER_SYMBOL_PAYLOAD_LENGTH;
LAUNCHER_SYMBOL_EXTERN const unsigned char LAUNCHER_SYMBOL_CACHE_TABLE[];
LAUNCHER_SYMBOL_EXTERN const uint64_t LAUNCHER_SYMBOL_CACHE_TABLE_LENGTH;
#define LAUNCHER_SYMBOL_TEXT_DECLARE(symbol, setting) LAUNCHER_SYMBOL_EXTERN const wchar_t symbol[];
LAUNCHER_SYMBOL_TEXTS(LAUNCHER_SYMBOL_TEXT_DECLARE)
#undef LAUNCHER_SYMBOL_TEXT_DECLARE
#endif
