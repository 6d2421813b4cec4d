/* stowaway/run_code.h: what a Stowaway launcher gives the main library it loads (the DLL form
 * of a packed application), and a way for a program written around main(argc, argv) to get its
 * arguments in UTF-8. Plain C and C++; include it in the source that defines run_code.
 *
 * The launcher unpacks the application into a fresh run directory, then loads the main library
 * from there in a process of its own and calls its run_code export:
 *
 *   argc, argv  the launcher's arguments as the C runtime split its command line (what wmain
 *               would get), UTF-16; argv[0] is the launcher's own full path (the .exe the user
 *               started, not the main library) and argv[argc] is NULL.
 *   main_path   the main library's full path in the run directory. Its directory holds the
 *               application's other files as they were packed; the directories Windows
 *               searches for DLLs are that directory, the run directory and System32.
 *   result      the launcher's exit code, passed through as it is.
 *
 * Environment variables the application can read:
 *   TOLVAR_ONEFILE_DIRECTORY  the directory of the launcher's .exe (no trailing backslash),
 *                             where files beside the launcher live.
 *   TOLVAR_ORIGINAL_ARGV0     the launcher's first argument as the user typed it ("app" when
 *                             started as app), for usage texts.
 * The current directory is the caller's. The run directory and everything in it is removed
 * when the run ends, however it ends: keep nothing there.
 *
 * run_code must be exported under that exact name: in C++ it needs C linkage, which the
 * declaration below gives (the packer refuses a main library that exports only a C++ name). */
#ifndef STOWAWAY_RUN_CODE_H
#define STOWAWAY_RUN_CODE_H

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#ifdef __cplusplus
#define STOWAWAY_RUN_CODE_LINKAGE extern "C"
#else
#define STOWAWAY_RUN_CODE_LINKAGE
#endif
/* Declares or defines a function as run_code must be: C linkage, exported from the DLL. */
#define STOWAWAY_RUN_CODE_EXPORT STOWAWAY_RUN_CODE_LINKAGE __declspec(dllexport)

STOWAWAY_RUN_CODE_EXPORT int run_code(int argc, wchar_t **argv, const wchar_t *main_path);

#if defined(_MSC_VER) && !defined(__cplusplus)
#define STOWAWAY_INLINE static __inline
#else
#define STOWAWAY_INLINE static inline
#endif

/* argv (argc arguments, UTF-16) converted to UTF-8 with WideCharToMultiByte(CP_UTF8), an
 * unpaired surrogate becoming U+FFFD; the array ends with NULL at [argc]. One allocation holds
 * the array and the texts: free it with stowaway_utf8_argv_free. NULL when memory runs out. */
STOWAWAY_INLINE char **stowaway_utf8_argv(int argc, wchar_t **argv) {
  size_t text_bytes = 0;
  for (int i = 0; i < argc; i++) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, NULL, 0, NULL, NULL);
    if (bytes <= 0) return NULL;
    text_bytes += (size_t)bytes;
  }
  char **utf8 = (char **)malloc(((size_t)argc + 1) * sizeof(char *) + text_bytes);
  if (utf8 == NULL) return NULL;
  char *text = (char *)(utf8 + argc + 1);
  for (int i = 0; i < argc; i++) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, (int)text_bytes, NULL, NULL);
    if (bytes <= 0) {
      free(utf8);
      return NULL;
    }
    utf8[i] = text;
    text += bytes;
    text_bytes -= (size_t)bytes;
  }
  utf8[argc] = NULL;
  return utf8;
}

STOWAWAY_INLINE void stowaway_utf8_argv_free(char **utf8_argv) { free(utf8_argv); }

/* Defines run_code around a main-like function, int function(int argc, char **argv), that
 * receives the launcher's arguments in UTF-8 (argv[0] the launcher's path, as above) and whose
 * result is the exit code:
 *
 *   static int tool_main(int argc, char **argv) { ... }
 *   STOWAWAY_RUN_CODE_UTF8(tool_main)
 *
 * The arguments are converted once, before the function runs, and freed when it returns. When
 * memory for them runs out, run_code says so on stderr and returns 1. Narrow calls of the C
 * runtime and Windows (fopen, CreateFileA, ...) still take the ANSI code page, not UTF-8: pack
 * with --code-page utf8 so that they take UTF-8 too (Windows 10 version 1903 and later), or
 * convert names back to UTF-16 for the wide calls. */
#define STOWAWAY_RUN_CODE_UTF8(function)                                                       \
  STOWAWAY_RUN_CODE_EXPORT int run_code(int argc, wchar_t **argv, const wchar_t *main_path) { \
    (void)main_path;                                                                           \
    char **stowaway_argv = stowaway_utf8_argv(argc, argv);                                     \
    if (stowaway_argv == NULL) {                                                               \
      fputs("run_code: out of memory for the arguments\n", stderr);                            \
      return 1;                                                                                \
    }                                                                                          \
    int stowaway_code = function(argc, stowaway_argv);                                         \
    stowaway_utf8_argv_free(stowaway_argv);                                                    \
    return stowaway_code;                                                                      \
  }

#endif
