// A console program that links an imported library of another package and the shared C++
// runtime (std::string, iostream), neither of which the project builds.
#include <iostream>
#include <string>

#include "tally.h"

int main(int argc, char **argv) {
  std::string words;
  for (int i = 1; i < argc; ++i) words += std::string(i > 1 ? " " : "") + argv[i];
  std::cout << "letters in \"" << words << "\": " << tally_letters(words.c_str()) << std::endl;
  return 0;
}
