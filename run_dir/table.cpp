// Reading the kept directory's file table: the entries' names, sizes and hashes, within the
// table's bytes.
#include "run_dir/table.h"

#include "common/cache_table.h"

// Reads name units up to their NUL, then the size and a pointer to the hash; damage inside the
// name leaves *at unmoved.
table_entry_result table_entry_next(const unsigned char **at, const unsigned char *end, table_entry *entry) {
  const unsigned char *next = *at;
  entry->units = 0;
  for (;; entry->units++) {
    if (end - next < PAYLOAD_FORMAT_UNIT_WIDTH) return TABLE_ENTRY_DAMAGED;
    entry_name_unit unit = (entry_name_unit)payload_format_le_get(next, PAYLOAD_FORMAT_UNIT_WIDTH);
    next += PAYLOAD_FORMAT_UNIT_WIDTH;
    // The last slot is kept for the NUL, so a nonzero unit there means the name cannot end in
    // time.
    if (entry->units == PAYLOAD_FORMAT_NAME_CAPACITY - 1 && unit != 0) return TABLE_ENTRY_DAMAGED;
    entry->name[entry->units] = unit;
    if (unit == 0) break;
  }
  *at = next;
  // *at already stands past the end marker's NUL unit.
  if (entry->units == 0) return TABLE_ENTRY_END;
  if (end - next < CACHE_TABLE_SIZE_WIDTH + CACHE_TABLE_HASH_WIDTH) return TABLE_ENTRY_DAMAGED;
  entry->size = payload_format_le_get(next, CACHE_TABLE_SIZE_WIDTH);
  // The hash stays in the table's bytes, which must outlive entry.
  entry->hash = next + CACHE_TABLE_SIZE_WIDTH;
  *at = next + CACHE_TABLE_SIZE_WIDTH + CACHE_TABLE_HASH_WIDTH;
  return TABLE_ENTRY_READ;
}
