// The main library of the end-to-end fixture application. run_code acts on its arguments
// (after the first), so one packed launcher serves every case:
//   out=TEXT  print TEXT on standard output      err=TEXT  print TEXT on standard error
//   args      print every argument, one a line   where     print the main-library path
//   env       print the two variables the launcher publishes
//   read=REL  print the file REL below the main library's directory
//   helper    print what the library beside it (probe_helper.dll) answers
//   exit=N    return N (default 0)
//   wait      print "waiting" and return once standard input ends
//   load=DLL  load DLL by the name given and print what its plugin_answer says
//   acl       print the access entries of the run directory and of main.dll, in SDDL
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
    if (wcscmp(a, L"helper") == 0) printf("helper: %s\n", probe_helper_answer());
    if (wcsncmp(a, L"exit=", 5) == 0) code = (int)wcstoul(a + 5, NULL, 0);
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
