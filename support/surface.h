// Where the launcher's own lines go: the one thing about failures in which its two forms
// differ. The console launcher writes them to its standard streams (surface_console.cpp, in the
// core, which the tests link too); the windowed launcher, which has no console of its own, to
// its standard streams where it was given any, else to the console it was started from, else
// in a message box (launcher/surface_windowed.cpp, linked into that image alone: it reads the
// product name from the launcher's payload section).
#pragma once

enum surface_stream { SURFACE_STREAM_OUTPUT, SURFACE_STREAM_ERROR };

// Shows text (one or more lines, each with its line end) as one message, on stream where there
// are streams, and returns true once it is out. False when it is held back instead, to be shown
// by surface_held_show: a message box waits for the user, and the run cleans up first.
bool surface_text_show(surface_stream stream, const char *text);
// Shows the text held back last, if any, and returns once it has been seen (the box closed).
void surface_held_show(void);
