/* A launcher that keeps its run directory between runs (stowaway-pack --cache) carries, beside
 * its payload, the table of every file that directory must hold: the launcher checks the kept
 * directory against it at every start, trusting nothing it finds on disk that the table does
 * not vouch for. The packer writes it (pack/file_table.cpp), the launcher reads it
 * (run_dir/cache.cpp).
 *
 * Layout: for each file of the archive, in archive order: its name as the archive has it
 * (PAYLOAD_FORMAT_UNIT_WIDTH-byte little-endian UTF-16 units, a backslash between components,
 * a NUL unit), its size (CACHE_TABLE_SIZE_WIDTH bytes, little-endian) and the BLAKE3 hash of its
 * content (CACHE_TABLE_HASH_WIDTH bytes, as BLAKE3 outputs them); then a NUL unit. The hash is
 * a cryptographic one because the check guards against people, not only accidents: nobody can
 * make other content of the same hash, as one can for a checksum.
 *
 * The payload's id, the text of {PAYLOAD_ID}: the first PAYLOAD_ID_DIGITS / 2 bytes of the
 * BLAKE3 hash of the whole payload (header, frame, fill and trailer), as lowercase hexadecimal
 * digits. Every launcher carries it; a different payload gives a different kept directory. It
 * names a directory and vouches for nothing: the table checks every file. */
#pragma once

enum {
  CACHE_TABLE_SIZE_WIDTH = 8,
  CACHE_TABLE_HASH_WIDTH = 32,
  PAYLOAD_ID_DIGITS = 16,
};
