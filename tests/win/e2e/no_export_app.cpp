// A main library without run_code: the child run must refuse it.
extern "C" __declspec(dllexport) int not_run_code(void) { return 0; }
