// The demo's second library: shows that a DLL beside the main library is found.
#pragma once
#include <wchar.h>

#ifdef GREET_BUILD
#define GREET_API __declspec(dllexport)
#else
#define GREET_API __declspec(dllimport)
#endif

extern "C" GREET_API const wchar_t *greet_word(void);
