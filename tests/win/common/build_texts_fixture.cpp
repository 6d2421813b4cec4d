// The payload section that the packer fills in a launcher, for the test programs: the
// run-directory template and the build texts, no payload and no file table. The three version
// texts differ here, unlike in a real build, so that a mix-up between them shows.
#include <stddef.h>
#include <stdint.h>

#include "common/payload_section.h"

namespace {

struct fixture_section {
  unsigned char magic[PAYLOAD_SECTION_MAGIC_SIZE];
  uint64_t fields[PAYLOAD_SECTION_FIELD_COUNT];
  // The packer's default template, which the launcher tests expect.
  wchar_t run_dir_template[40];
  wchar_t company[15];
  wchar_t product[10];
  wchar_t version[8];
  wchar_t file_version[10];
  wchar_t product_version[12];
  // A payload id of the packer's form.
  wchar_t payload_id[17];
};
static_assert(offsetof(fixture_section, run_dir_template) == PAYLOAD_SECTION_HEADER_SIZE, "texts behind the header");

}  // namespace

// The launcher reads the section through this symbol (payload/section.cpp).
extern "C" __attribute__((aligned(PAYLOAD_SECTION_DATA_ALIGNMENT))) const fixture_section fixture_payload_section
    __asm__("payload_section") = {
        {PAYLOAD_SECTION_MAGIC_BYTES},
        {0, 0, 0, 0, 0, offsetof(fixture_section, run_dir_template), offsetof(fixture_section, company),
         offsetof(fixture_section, product), offsetof(fixture_section, version),
         offsetof(fixture_section, file_version), offsetof(fixture_section, product_version),
         offsetof(fixture_section, payload_id)},
        L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}",
        L"Stellwick Labs",
        L"Pellamont",
        L"3.198.0",
        L"3.198.0.7",
        L"3.198.0-rc2",
        L"0123456789abcdef",
};
