// Where the launcher's own lines go, and whether a long first start shows its progress: the
// things in which its two forms differ. The console launcher writes them to its standard streams (surface_console.cpp, in the
// core, which the tests link too); the windowed launcher, which has no console of its own, to
// its standard streams where it was given any, else to the console it was started from, else
// in a message box (launcher/surface_windowed.cpp, linked into that image alone: it reads the
// product name from the launcher's payload section).
#pragma once
#include <stdint.h>

enum surface_stream { SURFACE_STREAM_OUTPUT, SURFACE_STREAM_ERROR };

// Shows text (one or more lines, each with its line end) as one message, on stream where there
// are streams, and returns true once it is out. False when it is held back instead, to be shown
// by surface_held_show: a message box waits for the user, and the run cleans up first.
bool surface_text_show(surface_stream stream, const char *text);
// Shows the text held back last, if any, and returns once it has been seen (the box closed).
// With the packer's --quiet-errors nothing is held: a text no stream or console takes is
// dropped, and the exit code alone tells of the failure.
void surface_held_show(void);

// A first start's unpacking, which can take a while for a large application: from
// surface_progress_begin to surface_progress_end, surface_progress_set tells how far it has
// come (done of total bytes; total 0 where unknown). The windowed launcher opens a small
// progress window once unpacking has taken SURFACE_PROGRESS_DELAY_MS (unless the packer turned
// it off), and closes it at the end, before returning; closing that window stops the run as a
// closed console does. A start that unpacks in less time opens nothing. The console launcher
// shows nothing.
enum { SURFACE_PROGRESS_DELAY_MS = 500 };
void surface_progress_begin(void);
// Any number of times, on the thread that called surface_progress_begin; costs two stores.
void surface_progress_set(uint64_t done, uint64_t total);
// Also where surface_progress_begin was never called, and again after an end.
void surface_progress_end(void);
