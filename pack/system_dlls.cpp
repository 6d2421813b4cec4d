// The system DLLs a packed program may import. Compiled for this project from the Windows API
// documentation ("Requirements: DLL" of each function's page) for DLLs that every 64-bit
// edition of Windows 10 and 11, desktop and server alike, keeps in System32 as part of the
// system: no optional feature, redistributable or separate download provides them. The Universal
// CRT (ucrtbase.dll and its api-ms-win-crt-* sets) is among them from Windows 10 on; the launcher
// itself is linked with it. Left out on purpose: the Visual C++ runtimes (vcruntime140.dll,
// msvcp140.dll), which come with applications, not with Windows; the MinGW runtimes
// (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll); and DLLs that editions lack (the
// media DLLs of the "N" editions). Anything else a program relies on is named with
// --system-dll.
#include "pack/system_dlls.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace pack {

namespace {

// Lower case, sorted.
constexpr const char *system_dlls[] = {
    "advapi32.dll", "avrt.dll",     "bcrypt.dll",   "cabinet.dll",  "cfgmgr32.dll", "comctl32.dll",
    "comdlg32.dll", "credui.dll",   "crypt32.dll",  "d2d1.dll",     "d3d11.dll",    "d3d9.dll",
    "dbghelp.dll",  "dnsapi.dll",   "dwmapi.dll",   "dwrite.dll",   "dxgi.dll",     "gdi32.dll",
    "gdiplus.dll",  "glu32.dll",    "hid.dll",      "imagehlp.dll", "imm32.dll",    "iphlpapi.dll",
    "kernel32.dll", "kernelbase.dll", "mpr.dll",    "msi.dll",      "msimg32.dll",  "msvcrt.dll",
    "mswsock.dll",  "ncrypt.dll",   "netapi32.dll", "normaliz.dll", "ntdll.dll",    "ole32.dll",
    "oleacc.dll",   "oleaut32.dll", "opengl32.dll", "pdh.dll",      "powrprof.dll", "propsys.dll",
    "psapi.dll",    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",
    "shlwapi.dll",  "sspicli.dll",  "ucrtbase.dll", "urlmon.dll",   "user32.dll",   "userenv.dll",
    "usp10.dll",    "uxtheme.dll",  "version.dll",  "winhttp.dll",  "wininet.dll",  "winmm.dll",
    "winspool.drv", "wintrust.dll", "wldap32.dll",  "ws2_32.dll",   "wsock32.dll",  "wtsapi32.dll",
};

constexpr bool text_less(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}
constexpr bool system_dlls_sorted() {
  for (std::size_t i = 1; i < std::size(system_dlls); ++i)
    if (!text_less(system_dlls[i - 1], system_dlls[i])) return false;
  return true;
}
// The lookup is a binary search.
static_assert(system_dlls_sorted(), "system_dlls must stay sorted and free of duplicates");

// API sets: names the loader maps to whatever system DLL implements them.
constexpr const char *api_set_prefixes[] = {"api-ms-win-", "ext-ms-"};

}  // namespace

bool system_dll_is(const std::string &name, const std::vector<std::string> &extra) {
  for (const char *prefix : api_set_prefixes)
    if (strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0) return true;
  // The list is in lower case, so comparing without case keeps its order.
  if (std::binary_search(std::begin(system_dlls), std::end(system_dlls), name,
                         [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }))
    return true;
  return std::any_of(extra.begin(), extra.end(),
                     [&](const std::string &e) { return strcasecmp(e.c_str(), name.c_str()) == 0; });
}

}  // namespace pack
