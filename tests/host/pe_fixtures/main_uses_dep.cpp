// A main library as it should be: run_code with C linkage, importing dep.dll.
#include <wchar.h>

extern "C" __declspec(dllimport) int dep_value(void);

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **, const wchar_t *) { return argc + dep_value(); }
