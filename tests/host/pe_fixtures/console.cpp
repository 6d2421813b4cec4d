// A console program that imports dep.dll.
extern "C" __declspec(dllimport) int dep_value(void);

int main() { return dep_value(); }
