// run_code without extern "C": exported under its C++ name only.
#include <wchar.h>

__declspec(dllexport) int run_code(int argc, wchar_t **, const wchar_t *) { return argc; }
