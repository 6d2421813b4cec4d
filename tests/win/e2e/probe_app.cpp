// The main library of the end-to-end fixture application. run_code acts on its arguments
// (after the first), so one packed launcher serves every case:
//   out=TEXT  print TEXT on standard output      err=TEXT  print TEXT on standard error
//   args      print every argument, one a line   where     print the main-library path
//   env       print the two variables the launcher publishes
//   read=REL  print the file REL below the main library's directory
//   helper    print what the library beside it (probe_helper.dll) answers
//   exit=N    return N (default 0)
//   wait      print "waiting" and return once standard input ends
//   plant     leave in the run directory what removal must cope with without leaving it: a
//             folder named "S:" holding a file (as a record "S:\x.txt" would), a file some
//             300 units deep, a read-only file and a read-only folder
//   ignore-interrupt  from here on ignore Ctrl+C       sleep=MS  sleep MS milliseconds
//   end-on-interrupt  from here on end with STATUS_CONTROL_C_EXIT on Ctrl+C, as Windows' own
//             handling does (Wine's ends the process with 0)
//   crash     end through an access violation
//   load=DLL  load DLL by the name given and print what its plugin_answer says
//   acl       print the access entries of the run directory and of main.dll, in SDDL
//   spawn=EXE start EXE, print "spawned=<its process id>" and leave it running
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
// After windows.h: they build on its types.
#include <aclapi.h>
#include <sddl.h>

extern "C" __declspec(dllimport) const char *probe_helper_answer(void);

static void file_print(const wchar_t *main_path, const wchar_t *relative) {
  wchar_t path[4200];
  const wchar_t *slash = wcsrchr(main_path, L'\\');
  int dir_length = slash != NULL ? (int)(slash - main_path) : 0;
  swprintf(path, 4200, L"%.*ls\\%ls", dir_length, main_path, relative);
  FILE *file = _wfopen(path, L"rb");
  if (file == NULL) {
    printf("read: cannot open\n");
    return;
  }
  char buffer[4096];
  size_t n = fread(buffer, 1, sizeof buffer, file);
  fclose(file);
  printf("read: %.*s\n", (int)n, buffer);
}

static void env_print(const wchar_t *name) {
  const wchar_t *value = _wgetenv(name);
  wprintf(L"%ls=%ls\n", name, value != NULL ? value : L"(unset)");
}

// main_path's directory plus "\" and relative, in extended-length form so that no length
// limit applies.
static void run_path(wchar_t *out, size_t capacity, const wchar_t *main_path, const wchar_t *relative) {
  const wchar_t *slash = wcsrchr(main_path, L'\\');
  int dir_length = slash != NULL ? (int)(slash - main_path) : 0;
  swprintf(out, capacity, L"\\\\?\\%.*ls\\%ls", dir_length, main_path, relative);
}

static void file_plant(const wchar_t *path, DWORD attributes) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, attributes, NULL);
  if (file == INVALID_HANDLE_VALUE) printf("plant: cannot create %ls\n", path);
  CloseHandle(file);
}

static void dir_plant(const wchar_t *path) {
  if (!CreateDirectoryW(path, NULL)) printf("plant: cannot create %ls\n", path);
}

static void tree_plant(const wchar_t *main_path) {
  wchar_t path[8192];
  run_path(path, 8192, main_path, L"S:");
  dir_plant(path);
  run_path(path, 8192, main_path, L"S:\\x.txt");
  file_plant(path, 0);
  // Five folders of 40 characters: the file lies well past 260 units.
  wchar_t relative[512] = L"";
  for (int level = 0; level < 5; level++) {
    wcscat(relative, level == 0 ? L"" : L"\\");
    wcscat(relative, L"abcdefghijklmnopqrstuvwxyz0123456789ABC");
    wcscat(relative, level % 2 == 0 ? L"D" : L"E");
    run_path(path, 8192, main_path, relative);
    dir_plant(path);
  }
  wcscat(relative, L"\\deep.txt");
  run_path(path, 8192, main_path, relative);
  file_plant(path, 0);
  run_path(path, 8192, main_path, L"read-only.txt");
  file_plant(path, FILE_ATTRIBUTE_READONLY);
  run_path(path, 8192, main_path, L"read-only dir");
  dir_plant(path);
  run_path(path, 8192, main_path, L"read-only dir\\inside.txt");
  file_plant(path, 0);
  run_path(path, 8192, main_path, L"read-only dir");
  SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY);
}

static void library_load_print(const wchar_t *name) {
  HMODULE library = LoadLibraryW(name);
  if (library == NULL) {
    printf("load: not found\n");
    return;
  }
  typedef const char *(*answer_fn)(void);
  answer_fn answer = (answer_fn)(void *)GetProcAddress(library, "plugin_answer");
  printf("load: %s\n", answer != NULL ? answer() : "no answer");
}

static void acl_print(const wchar_t *label, const wchar_t *path) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  wchar_t *text = NULL;
  DWORD error = GetNamedSecurityInfoW(path,                       /* pObjectName */
                                      SE_FILE_OBJECT,             /* ObjectType */
                                      DACL_SECURITY_INFORMATION,  /* SecurityInfo */
                                      NULL,                       /* ppsidOwner */
                                      NULL,                       /* ppsidGroup */
                                      NULL,                       /* ppDacl */
                                      NULL,                       /* ppSacl */
                                      &descriptor);               /* ppSecurityDescriptor */
  if (error != ERROR_SUCCESS ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor,                 /* SecurityDescriptor */
                                                            SDDL_REVISION_1,            /* RequestedStringSDRevision */
                                                            DACL_SECURITY_INFORMATION,  /* SecurityInformation */
                                                            &text,                      /* StringSecurityDescriptor */
                                                            NULL)) {                    /* StringSecurityDescriptorLen */
    wprintf(L"acl %ls: unreadable\n", label);
    return;
  }
  wprintf(L"acl %ls=%ls\n", label, text);
  LocalFree(text);
  LocalFree(descriptor);
}

static void acls_print(const wchar_t *main_path) {
  wchar_t dir[4200];
  const wchar_t *slash = wcsrchr(main_path, L'\\');
  int dir_length = slash != NULL ? (int)(slash - main_path) : 0;
  swprintf(dir, 4200, L"%.*ls", dir_length, main_path);
  acl_print(L"dir", dir);
  acl_print(L"main", main_path);
}

static void program_spawn(const wchar_t *program) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  wchar_t command[4200];
  swprintf(command, 4200, L"\"%ls\"", program);
  if (!CreateProcessW(program,   /* lpApplicationName */
                      command,   /* lpCommandLine */
                      NULL,      /* lpProcessAttributes */
                      NULL,      /* lpThreadAttributes */
                      FALSE,     /* bInheritHandles */
                      0,         /* dwCreationFlags */
                      NULL,      /* lpEnvironment */
                      NULL,      /* lpCurrentDirectory */
                      &startup,  /* lpStartupInfo */
                      &started)) {
    printf("spawn: error %lu\n", (unsigned long)GetLastError());
    return;
  }
  printf("spawned=%lu\n", (unsigned long)started.dwProcessId);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

static BOOL WINAPI interrupt_end(DWORD event_type) {
  if (event_type != CTRL_C_EVENT && event_type != CTRL_BREAK_EVENT) return FALSE;
  ExitProcess(0xC000013AU);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_path) {
  int code = 0;
  for (int i = 1; i < argc; i++) {
    const wchar_t *a = argv[i];
    if (wcsncmp(a, L"out=", 4) == 0) wprintf(L"%ls\n", a + 4);
    if (wcsncmp(a, L"err=", 4) == 0) fwprintf(stderr, L"%ls\n", a + 4);
    if (wcscmp(a, L"args") == 0) {
      for (int j = 0; j < argc; j++) wprintf(L"argv[%d]=%ls\n", j, argv[j]);
    }
    if (wcscmp(a, L"where") == 0) wprintf(L"main=%ls\n", main_path);
    if (wcscmp(a, L"env") == 0) {
      env_print(L"TOLVAR_ONEFILE_DIRECTORY");
      env_print(L"TOLVAR_ORIGINAL_ARGV0");
    }
    if (wcsncmp(a, L"read=", 5) == 0) file_print(main_path, a + 5);
    if (wcsncmp(a, L"load=", 5) == 0) library_load_print(a + 5);
    if (wcscmp(a, L"acl") == 0) acls_print(main_path);
    if (wcsncmp(a, L"spawn=", 6) == 0) program_spawn(a + 6);
    if (wcscmp(a, L"helper") == 0) printf("helper: %s\n", probe_helper_answer());
    if (wcsncmp(a, L"exit=", 5) == 0) code = (int)wcstoul(a + 5, NULL, 0);
    if (wcscmp(a, L"plant") == 0) tree_plant(main_path);
    if (wcscmp(a, L"ignore-interrupt") == 0) SetConsoleCtrlHandler(NULL, TRUE);
    if (wcscmp(a, L"end-on-interrupt") == 0) SetConsoleCtrlHandler(interrupt_end, TRUE);
    if (wcsncmp(a, L"sleep=", 6) == 0) Sleep((DWORD)wcstoul(a + 6, NULL, 0));
    if (wcscmp(a, L"crash") == 0) {
      // No error dialog for a crash on purpose.
      SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
      *(volatile int *)(size_t)argc = 0;
    }
    if (wcscmp(a, L"wait") == 0) {
      printf("waiting\n");
      fflush(stdout);
      while (getchar() != EOF) {
      }
    }
    fflush(stdout);
    fflush(stderr);
  }
  return code;
}
