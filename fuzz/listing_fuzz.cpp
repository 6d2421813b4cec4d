// Fuzz target "listing": --list on any bytes, as a launcher or a payload file: the payload
// found and walked (its frame decoded, every record and name checked), the payload section's
// texts, the launcher's settings and the imports of every packed module, shown to a stream
// that discards them.
#include <ostream>
#include <streambuf>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "pack/error.h"
#include "pack/listing.h"

namespace {

// A stream buffer that takes everything and keeps nothing.
class null_buffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char *, std::streamsize count) override { return count; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  null_buffer buffer;
  std::ostream out(&buffer);
  try {
    pack::listing_show(std::vector<unsigned char>(data, data + size), out);
  } catch (const pack::pack_error &) {
    // Damage, or a name the launcher refuses: --list's own refusals.
  }
  return 0;
}
