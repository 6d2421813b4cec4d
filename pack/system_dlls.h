// The DLLs a packed program may import without packing them: those Windows itself keeps in
// System32 on every system a launcher runs on. The list is in system_dlls.cpp, the one place
// it is kept.
#pragma once
#include <string>
#include <vector>

namespace pack {

// Whether a DLL name (as an import table holds it) is a system DLL: one of the list, an API set
// (api-ms-win-*, ext-ms-*), or one of extra (the user's --system-dll names). Without regard to
// ASCII case, as Windows matches them.
bool system_dll_is(const std::string &name, const std::vector<std::string> &extra);

}  // namespace pack
