// What the payload tests see of the payload code from outside, without any hook in it: the
// test programs are linked with --wrap for the heap functions, the decoder call, WriteFile and
// CreateThread (tests/win/payload/CMakeLists.txt), and every call of the program passes through
// watch.cpp, which forwards it and counts or steers what the switches below ask for. Off, the
// wraps only forward.
#pragma once
#include <windows.h>

#include <atomic>

// Allocations (malloc, calloc, realloc) counted while armed: the test arms it around one call.
extern bool watch_alloc_armed;
extern int watch_alloc_count;

// Every decoder call (ZSTD_decompressStream), on whichever thread makes it: how many, how many
// produced nothing, and the most compressed input the decoder ever reported consumed.
extern std::atomic<unsigned long> watch_decoder_calls;
extern std::atomic<unsigned long> watch_decoder_empty_calls;
extern std::atomic<unsigned long long> watch_decoder_consumed;
// Zeroes the decoder counts.
void watch_decoder_reset();

// With the check on, the first WriteFile into each disk file opens that file once more, with
// every kind of sharing granted, for writing, for deleting and for reading, and counts what the
// system refused because of the writer's own open (a sharing violation) and what it granted.
struct watch_share_counts {
  int checked = 0, write_refused = 0, delete_refused = 0, read_granted = 0;
};
extern bool watch_share_check;
extern watch_share_counts watch_share;
// Zeroes the counts and forgets the last file checked.
void watch_share_reset();

// With this set, CreateThread fails as the system may when it runs out of memory; the
// failures are counted.
extern bool watch_thread_refused;
extern int watch_thread_refusals;
