// Output of the fixture libraries: UTF-8 lines written straight to standard output.
#pragma once
#include <windows.h>

// Writes name, '=', text and a line feed.
void fixture_line(const char *name, const wchar_t *text);
// The file this library was loaded from.
const wchar_t *fixture_module_path(const void *address_inside);
