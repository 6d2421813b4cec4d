// The DLLs a packed program may import without packing them: those Windows itself keeps in
// System32 on every system a launcher runs on. The list is in system_dlls.cpp, the one place
// it is kept.
#pragma once
#include <string>
#include <vector>

namespace pack {

// Whether a DLL name (as an import table holds it) is a system DLL: one of the list, a real API
// set (one the list of sets holds; an extension set, ext-ms-win-NAME-lN-N-N.dll, by its form), or
// one of extra (the user's --system-dll names). Without regard to ASCII case, as Windows matches
// them.
bool system_dll_is(const std::string &name, const std::vector<std::string> &extra);

// For a DLL that programs commonly need and Windows lacks (a compiler's runtime), what to do
// about it, as the end of a message ("the Visual C++ runtime, ...: pack ..."); empty for others.
std::string runtime_dll_advice(const std::string &name);

}  // namespace pack
