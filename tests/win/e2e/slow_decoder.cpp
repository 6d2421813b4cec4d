// Linked into a windowed launcher image for the progress tests (--wrap=ZSTD_decompressStream):
// every call of the decoder takes 100 ms longer, so that a small payload unpacks as slowly as a
// large application would, the same on every machine.
#include <windows.h>
#include <zstd.h>

extern "C" size_t __real_ZSTD_decompressStream(ZSTD_DCtx *decoder, ZSTD_outBuffer *output, ZSTD_inBuffer *input);

extern "C" size_t __wrap_ZSTD_decompressStream(ZSTD_DCtx *decoder, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
  Sleep(100);
  return __real_ZSTD_decompressStream(decoder, output, input);
}
