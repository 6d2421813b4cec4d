// Where the launcher's own lines go: the one thing about failures in which its two forms
// differ. The console launcher writes them to its standard streams (surface_console.cpp, in the
// core, which the tests link too); the windowed launcher, which has no console of its own, to
// its standard streams where it was given any, else to the console it was started from, else
// in a message box (surface_windowed.cpp, linked into that image alone).
#pragma once

enum surface_stream { SURFACE_STREAM_OUTPUT, SURFACE_STREAM_ERROR };

// Shows text (one or more lines, each with its line end) as one message, on stream where there
// are streams, and returns once it is out (the box, once it is closed).
void surface_text_show(surface_stream stream, const char *text);
