/* A library of its own package, as find_package() finds one: its DLL in bin, its import library
 * in lib. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) int tally_letters(const char *text);
#ifdef __cplusplus
}
#endif
