// A main library linked with the shared C++ runtime (MinGW's default): it imports
// libstdc++-6.dll, which no Windows has.
#include <string>
#include <wchar.h>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *) {
  std::wstring first = argc > 0 ? argv[0] : L"";
  return static_cast<int>(first.size());
}
