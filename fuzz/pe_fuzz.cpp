// Fuzz target "pe": the PE reader on any bytes (headers, section table, import, delay-load
// import and export tables, the icon and manifest resources), and the icon check, with the
// resource section the packer writes around an icon that passes it.
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "pack/build_texts.h"
#include "pack/error.h"
#include "pack/pe.h"
#include "pack/pe_resources.h"
#include "pack/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    pack::pe_read(data, size);
  } catch (const pack::pack_error &) {
    // A refusal is the reader's answer to damage; anything else escapes and is a finding.
  }
  const std::vector<unsigned char> bytes(data, data + size);
  if (pack::icon_problem(bytes).empty()) {
    pack::build_texts texts;
    texts.version = texts.file_version = texts.product_version = "1.0.0";
    try {
      pack::resource_section(0x3000, texts, pack::manifest_text("asInvoker", false),
                             std::string(bytes.begin(), bytes.end()));
    } catch (const pack::pack_error &) {
      // An icon too large for a section is refused.
    }
  }
  return 0;
}
