// An empty payload for the helper: the extraction flag links the extraction module, which
// brings the payload reader, but nothing here ever opens the payload.
#include "payload/reader.h"

extern "C" const unsigned char payload_bytes[1] = {0};
extern "C" const uint64_t payload_length = 0;
