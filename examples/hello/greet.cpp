// The demo's second library.
#define GREET_BUILD
#include "greet.h"

extern "C" const wchar_t *greet_word(void) { return L"Hello"; }
