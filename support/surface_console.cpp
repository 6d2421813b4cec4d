// The console launcher's surface: its lines go to its standard streams, output or error, and
// are out when this returns (the process may end right after, without the runtime's flush).
// The only definitions in its object file: the windowed launcher links its own instead, and
// then this one is never taken from the library.
#include "support/surface.h"

#include <stdio.h>

bool surface_text_show(surface_stream stream, const char *text) {
  FILE *file = stream == SURFACE_STREAM_OUTPUT ? stdout : stderr;
  fputs(text, file);
  fflush(file);
  return true;
}

void surface_held_show(void) {}

void surface_progress_begin(void) {}
void surface_progress_set(uint64_t done, uint64_t total) {
  (void)done;
  (void)total;
}
void surface_progress_end(void) {}
