// The console launcher's surface: its lines go to its standard streams, output or error, and
// are out when this returns (the process may end right after, without the runtime's flush).
// The only definition in its object file: the windowed launcher links its own instead, and
// then this one is never taken from the library.
#include "support/surface.h"

#include <stdio.h>

void surface_text_show(surface_stream stream, const char *text) {
  FILE *file = stream == SURFACE_STREAM_OUTPUT ? stdout : stderr;
  fputs(text, file);
  fflush(file);
}
