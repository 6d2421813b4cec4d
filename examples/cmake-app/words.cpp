// The example's second library, found beside the main library in the run directory.
extern "C" __declspec(dllexport) const char *words_greeting(void) { return "Hello"; }
