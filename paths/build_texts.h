// Texts configured when the launcher is packed ({COMPANY}, {PRODUCT}, {VERSION},
// {FILE_VERSION}, {PRODUCT_VERSION}). The packer emits these definitions beside the payload,
// from the same settings as the version resource; the launcher source holds none of them.
#pragma once
#include <wchar.h>

extern "C" const wchar_t build_text_company[];
extern "C" const wchar_t build_text_product[];
extern "C" const wchar_t build_text_version[];
extern "C" const wchar_t build_text_file_version[];
extern "C" const wchar_t build_text_product_version[];
