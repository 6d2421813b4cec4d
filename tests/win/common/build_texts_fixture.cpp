// The build texts and the run-directory template that the packer emits beside the payload, for
// the test programs. The three version texts differ here, unlike in a real build, so that a
// mix-up between them shows.
#include "common/launcher_symbols.h"

extern "C" const wchar_t build_text_company[] = L"Stellwick Labs";
extern "C" const wchar_t build_text_product[] = L"Pellamont";
extern "C" const wchar_t build_text_version[] = L"3.198.0";
extern "C" const wchar_t build_text_file_version[] = L"3.198.0.7";
extern "C" const wchar_t build_text_product_version[] = L"3.198.0-rc2";
// The packer's default template, which the launcher tests expect.
extern "C" const wchar_t run_dir_template[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// A payload id of the packer's form, and no file table: the launcher tests make a fresh run
// directory for every run.
extern "C" const wchar_t payload_id_text[] = L"0123456789abcdef";
extern "C" const unsigned char cache_table[] = {0, 0};
extern "C" const uint64_t cache_table_length = 0;
