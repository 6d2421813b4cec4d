/* The package's library: counts the letters of a text. */
#include <ctype.h>

__declspec(dllexport) int tally_letters(const char *text) {
  int letters = 0;
  for (; *text != '\0'; text++) letters += isalpha((unsigned char)*text) != 0;
  return letters;
}
