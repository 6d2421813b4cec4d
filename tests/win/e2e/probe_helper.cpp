// A library the fixture's main library imports: it must be found beside it in the run directory.
extern "C" __declspec(dllexport) const char *probe_helper_answer(void) { return "found beside main.dll"; }
