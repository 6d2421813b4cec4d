// The helper never opens the payload, but the run directory and the main-library path live
// in modules that also reach the reader, which wants a payload to link against.
#include "payload/reader.h"

extern "C" const unsigned char payload_bytes[1] = {0};
extern "C" const uint64_t payload_length = 0;
