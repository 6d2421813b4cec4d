// The launcher image's resource section (.rsrc), written by the packer itself: the manifest,
// the icon and the version resource, with the content windres makes of a resource script.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pack/build_texts.h"

namespace pack {

// The bytes of a complete resource section whose first byte lies at section_rva in the image:
// the directory tables (type, id, language; ids ascending at every level), the data entries,
// then the resource data, each resource 8-aligned from the section's start. The data entries
// hold RVAs, so the bytes are right only at section_rva. The section ends with the last
// resource's data (no padding to a file or section alignment). Each resource's bytes and
// language are what windres gives the equivalent script (US English 0x0409, windres's
// default, but the version resource language neutral, 0):
//   - RT_MANIFEST (24) id 1, 0x0409: manifest as it is (manifest_text);
//   - with an icon (the bytes of an .ico, checked by icon_problem), 0x0409: RT_ICON (3) ids
//     1..n, the images in the file's order, and RT_GROUP_ICON (14) id 1 naming them by id;
//   - RT_VERSION (16) id 1, 0: VS_VERSIONINFO with the numeric file and product versions
//     (version_parse of texts.file_version and texts.product_version), the texts of
//     build_text_rows that have a key, by key, in a StringTable "000004b0", and Translation
//     0x0000, 1200.
// The same inputs give the same bytes. Throws pack_error for a version that does not parse, a
// text that is not UTF-8 or too long for a version resource, an icon that icon_problem refuses,
// or a section that would reach past the 4 GiB an RVA can address.
std::string resource_section(std::uint32_t section_rva, const build_texts &texts, const std::string &manifest,
                             const std::optional<std::string> &icon);

}  // namespace pack
