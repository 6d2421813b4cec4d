// The library that fixture_uses_dep imports; where it may be found is what the tests vary.
extern "C" __declspec(dllexport) int fixture_dep_value(void) { return 42; }
