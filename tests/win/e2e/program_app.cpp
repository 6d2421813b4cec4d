// A console program packed as it is, the main program of a launcher's second form: no run_code,
// just its own entry point. It imports a library packed beside it and reads a data file packed
// below its directory, and acts on its arguments (after the first), printing in UTF-8 so that no
// code page decides what reaches the test:
//   args      every argument, one a line        where     its own path and the current folder
//   env       the two variables the launcher publishes
//   dep       what the library beside it (program_dep.dll) answers
//   data      the file data\info.txt below its own directory
//   out=TEXT  TEXT                              exit=N    return N (default 0)
//   sleep=MS  sleep MS milliseconds             end-on-interrupt  end with STATUS_CONTROL_C_EXIT
//             on Ctrl+C, as Windows' own handling does (Wine's ends the process with 0)
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

extern "C" __declspec(dllimport) const char *program_dep_answer(void);

static void utf8_print(const wchar_t *text) {
  char narrow[8192];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, NULL, NULL);
  if (length > 0) fputs(narrow, stdout);
}

static void line_print(const wchar_t *key, const wchar_t *value) {
  utf8_print(key);
  fputs("=", stdout);
  utf8_print(value != NULL ? value : L"(unset)");
  fputs("\n", stdout);
}

static BOOL WINAPI interrupt_end(DWORD event_type) {
  if (event_type != CTRL_C_EVENT && event_type != CTRL_BREAK_EVENT) return FALSE;
  ExitProcess(0xC000013AU);
}

int wmain(int argc, wchar_t **argv) {
  static wchar_t self[4096], folder[4096], data[4200];
  GetModuleFileNameW(NULL, self, 4096);
  int code = 0;
  for (int i = 1; i < argc; i++) {
    const wchar_t *a = argv[i];
    if (wcsncmp(a, L"out=", 4) == 0) line_print(L"out", a + 4);
    if (wcsncmp(a, L"exit=", 5) == 0) code = (int)wcstoul(a + 5, NULL, 0);
    if (wcsncmp(a, L"sleep=", 6) == 0) Sleep((DWORD)wcstoul(a + 6, NULL, 0));
    if (wcscmp(a, L"end-on-interrupt") == 0) SetConsoleCtrlHandler(interrupt_end, TRUE);
    if (wcscmp(a, L"args") == 0) {
      for (int j = 0; j < argc; j++) {
        wchar_t key[32];
        swprintf(key, 32, L"argv[%d]", j);
        line_print(key, argv[j]);
      }
    }
    if (wcscmp(a, L"where") == 0) {
      GetCurrentDirectoryW(4096, folder);
      line_print(L"program", self);
      line_print(L"cwd", folder);
    }
    if (wcscmp(a, L"env") == 0) {
      line_print(L"TOLVAR_ONEFILE_DIRECTORY", _wgetenv(L"TOLVAR_ONEFILE_DIRECTORY"));
      line_print(L"TOLVAR_ORIGINAL_ARGV0", _wgetenv(L"TOLVAR_ORIGINAL_ARGV0"));
    }
    if (wcscmp(a, L"dep") == 0) printf("dep=%s\n", program_dep_answer());
    if (wcscmp(a, L"data") == 0) {
      wcscpy(data, self);
      wchar_t *slash = wcsrchr(data, L'\\');
      if (slash != NULL) wcscpy(slash + 1, L"data\\info.txt");
      FILE *file = _wfopen(data, L"rb");
      char text[256] = "(unreadable)";
      if (file != NULL) {
        size_t n = fread(text, 1, sizeof text - 1, file);
        text[n] = '\0';
        fclose(file);
      }
      printf("data=%s\n", text);
    }
    fflush(stdout);
  }
  return code;
}
