// A library the end-to-end application loads by its bare name at run time. Built twice under
// one file name: packed beside main.dll, and planted beside a copy of the launcher.
extern "C" __declspec(dllexport) const char *plugin_answer(void) { return PLUGIN_ANSWER; }
