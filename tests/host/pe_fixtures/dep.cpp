// A DLL that the other fixtures import.
extern "C" __declspec(dllexport) int dep_value(void) { return 7; }
