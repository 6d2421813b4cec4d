// The example's console program: the same greeting from an ordinary main, packed as the main
// program of a launcher of its own (the .exe form), with the DLL it imports packed beside it.
#include <stdio.h>

extern "C" __declspec(dllimport) const char *words_greeting(void);

int main(int argc, char **argv) {
  printf("%s from the greeter's console program.\n", words_greeting());
  for (int i = 1; i < argc; i++) printf("argument %d: %s\n", i, argv[i]);
  return 0;
}
