// The launcher's manifest, and the check of an icon file before it becomes the launcher's icon.
#pragma once
#include <string>
#include <vector>

namespace pack {

// The application manifest: the execution level (asInvoker, highestAvailable or
// requireAdministrator), long paths, UTF-8 as the active code page when utf8_code_page is set,
// common controls 6.0 and the supported systems from Vista to 10.
std::string manifest_text(const std::string &execution_level, bool utf8_code_page);

// Why bytes are not an icon file (.ico) that the launcher's resources can take, as a clause
// ("it holds no image"), or empty when they are: the header, its image count, and each image's
// size and offset inside the file.
std::string icon_problem(const std::vector<unsigned char> &bytes);

}  // namespace pack
