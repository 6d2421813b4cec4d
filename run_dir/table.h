// The kept directory's file table (common/cache_table.h), read entry by entry out of the bytes
// the launcher carries. Builds natively too, for the table's fuzz target.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "common/entry_name.h"
#include "common/payload_format.h"

// What reading an entry found.
enum table_entry_result { TABLE_ENTRY_READ, TABLE_ENTRY_END, TABLE_ENTRY_DAMAGED };

// One entry: its name (units, then a NUL unit), its size, and its hash (CACHE_TABLE_HASH_WIDTH
// bytes inside the table).
struct table_entry {
  entry_name_unit name[PAYLOAD_FORMAT_NAME_CAPACITY];
  size_t units;
  uint64_t size;
  const unsigned char *hash;
};

// Reads the entry at *at, before end, into entry and moves *at behind it. TABLE_ENTRY_END at
// the table's end (an empty name); TABLE_ENTRY_DAMAGED where the bytes end inside an entry or a
// name has no room for its NUL unit: no table the packer writes. Nothing is read at or past end.
table_entry_result table_entry_next(const unsigned char **at, const unsigned char *end, table_entry *entry);
