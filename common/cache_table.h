/* A launcher that keeps its run directory between runs (stowaway-pack --cache) carries, beside
 * its payload, the table of every file that directory must hold: the launcher checks the kept
 * directory against it at every start, trusting nothing it finds on disk that the table does
 * not vouch for. The packer writes it (pack/cache_table.cpp), the launcher reads it
 * (run_dir/cache.cpp).
 *
 * Layout: for each file of the archive, in archive order: its name as the archive has it
 * (PAYLOAD_FORMAT_UNIT_WIDTH-byte little-endian UTF-16 units, a backslash between components,
 * a NUL unit), its size (CACHE_TABLE_SIZE_WIDTH bytes, little-endian) and the XXH64 of its
 * content with seed CACHE_TABLE_HASH_SEED (CACHE_TABLE_HASH_WIDTH bytes, little-endian); then a
 * NUL unit. libzstd carries XXH64 (its decoder checks frames with it), so the launcher needs
 * no hash of its own.
 *
 * The payload's id, the text of {PAYLOAD_ID}: the XXH64 (same seed) of the whole payload
 * (header, frame, fill and trailer), as PAYLOAD_ID_DIGITS lowercase hexadecimal digits. Every launcher carries
 * it; a different payload gives a different kept directory. */
#pragma once

enum {
  CACHE_TABLE_SIZE_WIDTH = 8,
  CACHE_TABLE_HASH_WIDTH = 8,
  CACHE_TABLE_HASH_SEED = 0,
  PAYLOAD_ID_DIGITS = 16,
};
