// The example's main library: greets, lists its arguments and prints the two data files that
// were packed with it (notes.txt from FILES, beside it; assets\motd.txt from DIRECTORY assets,
// which keeps the folder's name as install(DIRECTORY) does). run_code is declared by the
// installed header, stowaway/run_code.h.
#include <stdio.h>
#include <wchar.h>

#include <stowaway/run_code.h>

extern "C" __declspec(dllimport) const char *words_greeting(void);

static void file_show(const wchar_t *main_path, const wchar_t *name) {
  wchar_t path[4096];
  const wchar_t *slash = wcsrchr(main_path, L'\\');
  int dir_length = slash != NULL ? (int)(slash - main_path) : 0;
  swprintf(path, sizeof path / sizeof path[0], L"%.*ls\\%ls", dir_length, main_path, name);
  FILE *file = _wfopen(path, L"rb");
  if (file == NULL) {
    printf("%ls: missing\n", name);
    return;
  }
  char text[1024];
  size_t n = fread(text, 1, sizeof text, file);
  fclose(file);
  printf("%ls: %.*s\n", name, (int)n, text);
}

STOWAWAY_RUN_CODE_EXPORT int run_code(int argc, wchar_t **argv, const wchar_t *main_path) {
  printf("%s from the greeter.\n", words_greeting());
  printf("main library: %ls\n", main_path);
  for (int i = 1; i < argc; i++) printf("argument %d: %ls\n", i, argv[i]);
  file_show(main_path, L"notes.txt");
  file_show(main_path, L"assets\\motd.txt");
  return 0;
}
