// Directory helper for the extraction tests: runs the directory creation of extraction (below
// SCRATCH, its root) in a fresh process, so that every case starts with an empty
// known-directory list, and prints what it answered and what the list holds.
//
//   payload_dir_helper SCRATCH OP...
//   e:REL      the directory REL made (dir_parents_ensure for a file inside it), prints
//              "e REL <0|1>"
//   p:REL      dir_parents_ensure of the file REL, prints "p REL <0|1>"
//   d:REL      creates a plain directory, as anyone could (set-up only, prints nothing)
//   f:REL      creates a plain file (set-up only, prints nothing)
//   many:N     e: for m0000 .. N - 1, prints "many N true <how many were true>"
//   count      prints "count <entries>"
//   last       prints "last <the newest entry>"
//   list       prints "list" and one line "  ENTRY" per entry
// REL is relative to SCRATCH, which serves as the root, opened as extraction holds its root.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "payload/extract_internal.h"
#include "support/bounded.h"

enum { OPERAND_PATH_CAPACITY = 8192, EXIT_USAGE = 64 };

static const wchar_t *scratch;
static HANDLE root;
static wchar_t path[OPERAND_PATH_CAPACITY];

// The full path of an operand below SCRATCH.
static wchar_t *path_of(const wchar_t *operand) {
  bounded_copy(path, OPERAND_PATH_CAPACITY, scratch);
  bounded_append(path, OPERAND_PATH_CAPACITY, L"\\");
  bounded_append(path, OPERAND_PATH_CAPACITY, operand);
  return path;
}

// True when the directory rel below the root is there for extraction, made by it.
static bool dir_made(const wchar_t *rel) {
  wchar_t file[OPERAND_PATH_CAPACITY];
  bounded_copy(file, OPERAND_PATH_CAPACITY, rel);
  bounded_append(file, OPERAND_PATH_CAPACITY, L"\\f");
  failure why = failure_none();
  return dir_parents_ensure(root, file, &why) != NULL;
}

static bool file_create(const wchar_t *file) {
  HANDLE handle = CreateFileW(file,                   /* lpFileName */
                              GENERIC_WRITE,          /* dwDesiredAccess */
                              0,                      /* dwShareMode */
                              NULL,                   /* lpSecurityAttributes */
                              CREATE_ALWAYS,          /* dwCreationDisposition */
                              FILE_ATTRIBUTE_NORMAL,  /* dwFlagsAndAttributes */
                              NULL);                  /* hTemplateFile */
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

static bool op_run(const wchar_t *op) {
  if (wcsncmp(op, L"e:", 2) == 0) {
    printf("e %ls %d\n", op + 2, dir_made(op + 2));
  } else if (wcsncmp(op, L"p:", 2) == 0) {
    failure why = failure_none();
    printf("p %ls %d\n", op + 2, dir_parents_ensure(root, op + 2, &why) != NULL);
  } else if (wcsncmp(op, L"d:", 2) == 0) {
    if (!CreateDirectoryW(path_of(op + 2), NULL)) return false;
  } else if (wcsncmp(op, L"f:", 2) == 0) {
    if (!file_create(path_of(op + 2))) return false;
  } else if (wcsncmp(op, L"many:", 5) == 0) {
    int count = _wtoi(op + 5), true_count = 0;
    for (int i = 0; i < count; i++) {
      wchar_t name[16];
      swprintf(name, 16, L"m%04d", i);
      true_count += dir_made(name);
    }
    printf("many %d true %d\n", count, true_count);
  } else if (wcscmp(op, L"count") == 0) {
    printf("count %d\n", (int)dir_known_count());
  } else if (wcscmp(op, L"last") == 0) {
    printf("last %ls\n", dir_known_entry(dir_known_count() - 1));
  } else if (wcscmp(op, L"list") == 0) {
    printf("list\n");
    for (int32_t i = 0; i < dir_known_count(); i++) {
      printf("  %ls\n", dir_known_entry(i));
    }
  } else {
    return false;
  }
  return true;
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return EXIT_USAGE;
  scratch = argv[1];
  root = CreateFileW(scratch,                                                 /* lpFileName */
                     FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,      /* dwDesiredAccess */
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,  /* dwShareMode */
                     NULL,                                                    /* lpSecurityAttributes */
                     OPEN_EXISTING,                                           /* dwCreationDisposition */
                     FILE_FLAG_BACKUP_SEMANTICS,                              /* dwFlagsAndAttributes */
                     NULL);                                                   /* hTemplateFile */
  if (root == INVALID_HANDLE_VALUE) return EXIT_USAGE;
  for (int i = 2; i < argc; i++) {
    if (!op_run(argv[i])) {
      fprintf(stderr, "payload_dir_helper: bad or failed operation '%ls'\n", argv[i]);
      return EXIT_USAGE;
    }
  }
  return 0;
}
