// The archive stream's records, read through the payload reader: each is a name (UTF-16 units,
// little-endian, up to a unit of 0), the data's size (64 bits, little-endian), then the data; a
// name of no units ends the archive. One stream at a time, as the reader.
#pragma once
#include <stdint.h>

#include "common/entry_name.h"

// What reading a record's name found.
enum record_name_result { RECORD_NAME_READ, RECORD_NAME_END, RECORD_NAME_DAMAGED };

// Reads the next record's name into name (PAYLOAD_FORMAT_NAME_CAPACITY units, its terminating
// unit included); the end marker is an empty name. A name that leaves no room for its
// terminating unit is outside the format, and one that could leave the run directory, or that
// Windows would turn into another file or a device (entry_name_check), is no name the packer
// writes: either way the payload is damaged or forged.
record_name_result record_name_next(entry_name_unit *name);

// Reads the size of the record whose name was just read into *size; false when the stream
// cannot deliver it.
bool record_size_read(uint64_t *size);
