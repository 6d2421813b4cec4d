// The library the packed console program imports: found beside it in the run directory.
extern "C" __declspec(dllexport) const char *program_dep_answer(void) { return "found beside the program"; }
