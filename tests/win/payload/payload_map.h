// A payload file mapped as a launcher's image holds its payload: read-only pages backed by the
// file, which the reader decodes in place. For the payload driver and the payload tests.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

// Maps the file at path read-only and returns its first byte, its length in *length; NULL when
// it cannot be had, with the system's error code in *error. An empty file cannot be mapped: its
// zero bytes lie at a reserved page instead, which faults on any access.
const unsigned char *payload_file_map(const wchar_t *path, uint64_t *length, DWORD *error);
// Lets go of what payload_file_map returned for a file of length bytes.
void payload_file_unmap(const unsigned char *bytes, uint64_t length);
