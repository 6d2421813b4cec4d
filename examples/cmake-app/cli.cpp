// The example's console program: the same greeting from an ordinary main, packed as the main
// program of a launcher of its own (the .exe form), with the DLL it imports packed beside it.
// It uses the C++ library (iostream), which the installed toolchain file links statically.
#include <iostream>
#include <string>

extern "C" __declspec(dllimport) const char *words_greeting(void);

int main(int argc, char **argv) {
  std::cout << std::string(words_greeting()) << " from the greeter's console program.\n";
  for (int i = 1; i < argc; i++) std::cout << "argument " << i << ": " << argv[i] << "\n";
  return 0;
}
