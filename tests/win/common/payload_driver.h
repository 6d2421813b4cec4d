// The payload driver's mode: payload_driver.cpp maps the payload file named on the command line
// and hands its bytes to it, defined in the test folder of what it drives.
#pragma once
#include <stdint.h>
#include <wchar.h>

enum { PAYLOAD_DRIVER_EXIT_USAGE = 64 };

// Gets the payload's bytes and the arguments behind the payload file (argv[0] is the first of
// them, argc may be 0) and returns the driver's exit code; the code under test may end the
// process itself.

// tests/win/payload/extract_driver.cpp: the extraction's entry loop.
int payload_driver_extract(const unsigned char *bytes, uint64_t length, int argc, wchar_t **argv);
