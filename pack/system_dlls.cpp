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
#include <cctype>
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

// API sets: names the loader maps to whatever system DLL implements a contract. Only real ones
// count: those that MinGW-w64's import libraries name (the toolchain's own record of the sets
// programs link against; the Universal CRT's api-ms-win-crt-* among them), lower case, sorted.
// A made-up name in the same form is no system DLL.
constexpr const char *api_sets[] = {
    "api-ms-win-appmodel-runtime-l1-1-0.dll", "api-ms-win-appmodel-runtime-l1-1-1.dll",
    "api-ms-win-core-com-l1-1-0.dll", "api-ms-win-core-com-l1-1-1.dll", "api-ms-win-core-com-l2-1-1.dll",
    "api-ms-win-core-com-midlproxystub-l1-1-0.dll", "api-ms-win-core-comm-l1-1-0.dll",
    "api-ms-win-core-comm-l1-1-1.dll", "api-ms-win-core-comm-l1-1-2.dll", "api-ms-win-core-console-l1-1-0.dll",
    "api-ms-win-core-console-l1-2-0.dll", "api-ms-win-core-console-l2-1-0.dll",
    "api-ms-win-core-console-l2-2-0.dll", "api-ms-win-core-console-l3-2-0.dll",
    "api-ms-win-core-datetime-l1-1-0.dll", "api-ms-win-core-datetime-l1-1-1.dll",
    "api-ms-win-core-datetime-l1-1-2.dll", "api-ms-win-core-debug-l1-1-0.dll",
    "api-ms-win-core-debug-l1-1-1.dll", "api-ms-win-core-delayload-l1-1-1.dll",
    "api-ms-win-core-enclave-l1-1-0.dll", "api-ms-win-core-errorhandling-l1-1-0.dll",
    "api-ms-win-core-errorhandling-l1-1-1.dll", "api-ms-win-core-errorhandling-l1-1-3.dll",
    "api-ms-win-core-featurestaging-l1-1-0.dll", "api-ms-win-core-featurestaging-l1-1-1.dll",
    "api-ms-win-core-fibers-l1-1-1.dll", "api-ms-win-core-fibers-l2-1-1.dll",
    "api-ms-win-core-file-ansi-l1-1-0.dll", "api-ms-win-core-file-ansi-l2-1-0.dll",
    "api-ms-win-core-file-fromapp-l1-1-0.dll", "api-ms-win-core-file-l1-1-0.dll",
    "api-ms-win-core-file-l1-2-1.dll", "api-ms-win-core-file-l1-2-2.dll", "api-ms-win-core-file-l2-1-0.dll",
    "api-ms-win-core-file-l2-1-1.dll", "api-ms-win-core-file-l2-1-2.dll",
    "api-ms-win-core-firmware-l1-1-0.dll", "api-ms-win-core-handle-l1-1-0.dll",
    "api-ms-win-core-heap-l1-2-0.dll", "api-ms-win-core-heap-l2-1-0.dll",
    "api-ms-win-core-heap-obsolete-l1-1-0.dll", "api-ms-win-core-interlocked-l1-1-0.dll",
    "api-ms-win-core-interlocked-l1-2-0.dll", "api-ms-win-core-io-l1-1-0.dll", "api-ms-win-core-io-l1-1-1.dll",
    "api-ms-win-core-kernel32-legacy-ansi-l1-1-0.dll", "api-ms-win-core-kernel32-legacy-l1-1-0.dll",
    "api-ms-win-core-kernel32-legacy-l1-1-1.dll", "api-ms-win-core-largeinteger-l1-1-0.dll",
    "api-ms-win-core-libraryloader-l1-2-0.dll", "api-ms-win-core-libraryloader-l1-2-1.dll",
    "api-ms-win-core-libraryloader-l2-1-0.dll", "api-ms-win-core-localization-ansi-l1-1-0.dll",
    "api-ms-win-core-localization-l1-2-0.dll", "api-ms-win-core-localization-l1-2-1.dll",
    "api-ms-win-core-localization-l1-2-2.dll", "api-ms-win-core-localization-l2-1-0.dll",
    "api-ms-win-core-localization-obsolete-l1-2-0.dll", "api-ms-win-core-memory-l1-1-0.dll",
    "api-ms-win-core-memory-l1-1-1.dll", "api-ms-win-core-memory-l1-1-2.dll",
    "api-ms-win-core-memory-l1-1-3.dll", "api-ms-win-core-memory-l1-1-5.dll",
    "api-ms-win-core-memory-l1-1-6.dll", "api-ms-win-core-memory-l1-1-7.dll",
    "api-ms-win-core-namedpipe-ansi-l1-1-0.dll", "api-ms-win-core-namedpipe-ansi-l1-1-1.dll",
    "api-ms-win-core-namedpipe-l1-1-0.dll", "api-ms-win-core-namedpipe-l1-2-1.dll",
    "api-ms-win-core-namedpipe-l1-2-2.dll", "api-ms-win-core-namespace-ansi-l1-1-0.dll",
    "api-ms-win-core-namespace-l1-1-0.dll", "api-ms-win-core-normalization-l1-1-0.dll",
    "api-ms-win-core-path-l1-1-0.dll", "api-ms-win-core-processenvironment-l1-1-0.dll",
    "api-ms-win-core-processenvironment-l1-2-0.dll", "api-ms-win-core-processthreads-l1-1-0.dll",
    "api-ms-win-core-processthreads-l1-1-1.dll", "api-ms-win-core-processthreads-l1-1-2.dll",
    "api-ms-win-core-processthreads-l1-1-3.dll", "api-ms-win-core-processtopology-obsolete-l1-1-0.dll",
    "api-ms-win-core-profile-l1-1-0.dll", "api-ms-win-core-psapi-ansi-l1-1-0.dll",
    "api-ms-win-core-psapi-l1-1-0.dll", "api-ms-win-core-psm-appnotify-l1-1-0.dll",
    "api-ms-win-core-realtime-l1-1-0.dll", "api-ms-win-core-realtime-l1-1-1.dll",
    "api-ms-win-core-realtime-l1-1-2.dll", "api-ms-win-core-rtlsupport-l1-2-0.dll",
    "api-ms-win-core-slapi-l1-1-0.dll", "api-ms-win-core-string-l1-1-0.dll",
    "api-ms-win-core-synch-ansi-l1-1-0.dll", "api-ms-win-core-synch-l1-1-0.dll",
    "api-ms-win-core-synch-l1-2-0.dll", "api-ms-win-core-synch-l1-2-1.dll",
    "api-ms-win-core-sysinfo-l1-1-0.dll", "api-ms-win-core-sysinfo-l1-2-0.dll",
    "api-ms-win-core-sysinfo-l1-2-1.dll", "api-ms-win-core-sysinfo-l1-2-3.dll",
    "api-ms-win-core-threadpool-l1-2-0.dll", "api-ms-win-core-timezone-l1-1-0.dll",
    "api-ms-win-core-timezone-l1-1-1.dll", "api-ms-win-core-url-l1-1-0.dll", "api-ms-win-core-util-l1-1-0.dll",
    "api-ms-win-core-version-l1-1-0.dll", "api-ms-win-core-version-l1-1-1.dll",
    "api-ms-win-core-versionansi-l1-1-0.dll", "api-ms-win-core-windowsceip-l1-1-0.dll",
    "api-ms-win-core-windowserrorreporting-l1-1-0.dll", "api-ms-win-core-windowserrorreporting-l1-1-1.dll",
    "api-ms-win-core-windowserrorreporting-l1-1-2.dll", "api-ms-win-core-winrt-error-l1-1-0.dll",
    "api-ms-win-core-winrt-error-l1-1-1.dll", "api-ms-win-core-winrt-l1-1-0.dll",
    "api-ms-win-core-winrt-registration-l1-1-0.dll", "api-ms-win-core-winrt-robuffer-l1-1-0.dll",
    "api-ms-win-core-winrt-roparameterizediid-l1-1-0.dll", "api-ms-win-core-winrt-string-l1-1-0.dll",
    "api-ms-win-core-wow64-l1-1-0.dll", "api-ms-win-core-wow64-l1-1-1.dll",
    "api-ms-win-core-xstate-l2-1-0.dll", "api-ms-win-crt-conio-l1-1-0.dll",
    "api-ms-win-crt-convert-l1-1-0.dll", "api-ms-win-crt-environment-l1-1-0.dll",
    "api-ms-win-crt-filesystem-l1-1-0.dll", "api-ms-win-crt-heap-l1-1-0.dll",
    "api-ms-win-crt-locale-l1-1-0.dll", "api-ms-win-crt-math-l1-1-0.dll",
    "api-ms-win-crt-multibyte-l1-1-0.dll", "api-ms-win-crt-private-l1-1-0.dll",
    "api-ms-win-crt-process-l1-1-0.dll", "api-ms-win-crt-runtime-l1-1-0.dll",
    "api-ms-win-crt-stdio-l1-1-0.dll", "api-ms-win-crt-string-l1-1-0.dll", "api-ms-win-crt-time-l1-1-0.dll",
    "api-ms-win-crt-utility-l1-1-0.dll", "api-ms-win-devices-config-l1-1-1.dll",
    "api-ms-win-devices-config-l1-1-2.dll", "api-ms-win-eventing-classicprovider-l1-1-0.dll",
    "api-ms-win-eventing-consumer-l1-1-0.dll", "api-ms-win-eventing-controller-l1-1-0.dll",
    "api-ms-win-eventing-legacy-l1-1-0.dll", "api-ms-win-eventing-provider-l1-1-0.dll",
    "api-ms-win-gaming-deviceinformation-l1-1-0.dll", "api-ms-win-gaming-expandedresources-l1-1-0.dll",
    "api-ms-win-gaming-tcui-l1-1-0.dll", "api-ms-win-gaming-tcui-l1-1-2.dll",
    "api-ms-win-gaming-tcui-l1-1-3.dll", "api-ms-win-gaming-tcui-l1-1-4.dll",
    "api-ms-win-ro-typeresolution-l1-1-0.dll", "api-ms-win-ro-typeresolution-l1-1-1.dll",
    "api-ms-win-security-base-l1-1-0.dll", "api-ms-win-security-base-l1-2-0.dll",
    "api-ms-win-security-base-l1-2-1.dll", "api-ms-win-security-cryptoapi-l1-1-0.dll",
    "api-ms-win-security-isolatedcontainer-l1-1-0.dll", "api-ms-win-security-lsalookup-ansi-l2-1-0.dll",
    "api-ms-win-security-lsalookup-l2-1-0.dll", "api-ms-win-security-provider-ansi-l1-1-0.dll",
    "api-ms-win-security-provider-l1-1-0.dll", "api-ms-win-security-sddl-ansi-l1-1-0.dll",
    "api-ms-win-security-sddl-l1-1-0.dll", "api-ms-win-shcore-obsolete-l1-1-0.dll",
    "api-ms-win-shcore-stream-winrt-l1-1-0.dll",
};
// Extension sets ("ext-ms-win-...-lN-N-N.dll") map to a DLL that some editions lack; a program
// loads them knowing they may be absent, so their form suffices.

constexpr bool text_less(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}
template <std::size_t count>
constexpr bool names_sorted(const char *const (&names)[count]) {
  for (std::size_t i = 1; i < count; ++i)
    if (!text_less(names[i - 1], names[i])) return false;
  return true;
}
// The lookups are binary searches.
static_assert(names_sorted(system_dlls), "system_dlls must stay sorted and free of duplicates");
static_assert(names_sorted(api_sets), "api_sets must stay sorted and free of duplicates");

// Whether name is one of the sorted lower-case names, without regard to ASCII case.
template <std::size_t count>
bool names_have(const char *const (&names)[count], const std::string &name) {
  return std::binary_search(std::begin(names), std::end(names), name, [](const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
}

// "ext-ms-win-" then lower-case letters, digits and '-', ending in "-l" N "-" N "-" N ".dll".
bool extension_set_is(const std::string &name) {
  const std::string prefix = "ext-ms-win-", suffix = ".dll";
  if (name.size() <= prefix.size() + suffix.size() || strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
      strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) != 0)
    return false;
  const std::string body = name.substr(0, name.size() - suffix.size());
  // The version: three numbers behind "-l", from the end.
  std::size_t at = body.size();
  for (int number = 0; number < 3; ++number) {
    std::size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(body[digits - 1]))) --digits;
    if (digits == at || digits == 0) return false;
    const char separator = body[digits - 1];
    if (number < 2 ? separator != '-' : (digits < 2 || body[digits - 2] != '-' || std::tolower(separator) != 'l'))
      return false;
    at = number < 2 ? digits - 1 : digits - 2;
  }
  return at > prefix.size() && std::all_of(body.begin() + prefix.size(), body.begin() + at,
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}


}  // namespace

bool system_dll_is(const std::string &name, const std::vector<std::string> &extra) {
  // The lists are in lower case, so comparing without case keeps their order.
  if (names_have(system_dlls, name) || names_have(api_sets, name) || extension_set_is(name)) return true;
  return std::any_of(extra.begin(), extra.end(),
                     [&](const std::string &e) { return strcasecmp(e.c_str(), name.c_str()) == 0; });
}

std::string runtime_dll_advice(const std::string &name) {
  std::string lower = name;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto starts = [&](const char *prefix) { return lower.rfind(prefix, 0) == 0; };
  // vcruntime140.dll, vcruntime140_1.dll, msvcp140.dll, msvcp140_1.dll, concrt140.dll, ... and
  // the older msvcr120.dll, msvcp120.dll (not msvcrt.dll, which is Windows' own).
  for (const char *family : {"vcruntime", "msvcp", "msvcr", "concrt", "vccorlib", "vcomp"}) {
    std::size_t length = std::strlen(family);
    if (starts(family) && lower.size() > length && std::isdigit(static_cast<unsigned char>(lower[length])))
      return "the Visual C++ runtime, which comes with applications, not with Windows: pack the runtime DLLs the "
             "program needs beside it (app-local: vcruntime140.dll, vcruntime140_1.dll, msvcp140.dll and the like, "
             "from Visual Studio's redistributable folder), or link the runtime statically (/MT)";
  }
  if (starts("libgcc_s_") || starts("libstdc++-") || starts("libwinpthread-"))
    return "the MinGW-w64 runtime, which comes with the compiler, not with Windows: give the compiler's folder of "
           "it with --dll-path (x86_64-w64-mingw32-g++ -print-file-name=" + lower +
           " shows where it is), or link it statically (-static-libgcc -static-libstdc++ -static)";
  return "";
}

}  // namespace pack
