// A library that loads but exports no run_code: a near miss in name only.
extern "C" __declspec(dllexport) int run_codes(int, wchar_t **, const wchar_t *) { return 0; }
