// The path a packed program is started from: as it is below MAX_PATH units, else through the
// run directory's short form, checked to name the directory the run made and holds.
#include "launcher/program_path.h"
#include "launcher/program_path_internal.h"

#include "support/bounded.h"
#include "support/entry_handle.h"  // dir_held_is_at
#include "support/fail.h"

// The path chosen for the start, and the run directory's "\\?\" form for the short-form query.
// Main thread.
static wchar_t program_path[PATH_CAPACITY];
static wchar_t program_path_scratch[PATH_CAPACITY];

// path (absolute) in its "\\?\" form into destination: a drive path gets the prefix, a UNC
// path ("\\server\share") becomes "\\?\UNC\server\share", a path in that form already (or a
// "\\.\" device path) stays as it is.
static void path_extended_build(wchar_t *destination, size_t capacity_units, const wchar_t *path) {
  if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
    bounded_copy(destination, capacity_units, path);
  } else if (wcsncmp(path, L"\\\\", 2) == 0) {
    bounded_copy(destination, capacity_units, L"\\\\?\\UNC\\");
    bounded_append(destination, capacity_units, path + 2);
  } else {
    bounded_copy(destination, capacity_units, L"\\\\?\\");
    bounded_append(destination, capacity_units, path);
  }
}

program_path_form program_path_choose(wchar_t *destination, size_t capacity_units,
                                      const wchar_t *run_dir, HANDLE run_dir_held,
                                      const wchar_t *name) {
  size_t name_length = wcslen(name);
  if (wcslen(run_dir) + 1 + name_length < MAX_PATH) {
    bounded_copy(destination, capacity_units, run_dir);
    bounded_append_char(destination, capacity_units, L'\\');
    bounded_append(destination, capacity_units, name);
    return PROGRAM_PATH_FULL;
  }
  // Process creation takes a program's path only below MAX_PATH units, whatever the manifest
  // says. Windows documents that limit for the module name taken from lpCommandLine (with
  // lpApplicationName NULL), names no length for lpApplicationName, and does not list
  // CreateProcessW among the functions that a long-path-aware manifest frees from MAX_PATH.
  // Wine 8 turns lpApplicationName into its long form in a buffer of MAX_PATH units
  // (GetLongPathNameW, kernelbase's create_process_params); when that does not fit, it goes on
  // with the buffer unset, and the start fails with ERROR_FILE_NOT_FOUND unless the buffer
  // happens to hold a path from an earlier call. A plain short form of such a path is no
  // better than the path itself; a path that starts with two backslashes Wine takes as it is.
  // So the short form goes in its "\\?\" form, which Windows' file functions, too, hand to the
  // file system unparsed. Only the run directory is shortened: the program keeps its
  // own name, which it may look at. Asked in the "\\?\" form, the query takes a path of any
  // length, and answers in that form.
  path_extended_build(program_path_scratch, PATH_CAPACITY, run_dir);
  DWORD length = GetShortPathNameW(program_path_scratch,   /* lpszLongPath */
                                   destination,            /* lpszShortPath */
                                   (DWORD)capacity_units); /* cchBuffer */
  // 0: the query failed; the capacity or more: the size it needs, far beyond MAX_PATH.
  if (length == 0 || length >= capacity_units) return PROGRAM_PATH_TOO_LONG;
  bounded_copy(program_path_scratch, PATH_CAPACITY, destination);
  path_extended_build(destination, capacity_units, program_path_scratch);
  // Names with no short form stay long: on a volume without short names nothing gets shorter.
  if (wcslen(destination) + 1 + name_length >= MAX_PATH) return PROGRAM_PATH_TOO_LONG;
  // A short name is looked up afresh, and under Wine it is a hash of the long one, which
  // another name in the same folder may share: the short form must lead to the very directory
  // the run holds, as the system identifies it, not as it is spelt.
  if (!dir_held_is_at(run_dir_held, destination)) return PROGRAM_PATH_ELSEWHERE;
  bounded_append_char(destination, capacity_units, L'\\');
  bounded_append(destination, capacity_units, name);
  return PROGRAM_PATH_SHORT;
}

failure program_path_startable(const wchar_t *main_path, const wchar_t *run_dir,
                               HANDLE run_dir_held, const wchar_t **startable) {
  // main_path is run_dir + "\" + the name, as extraction built it.
  size_t run_dir_length = wcslen(run_dir);
  if (wcsncmp(main_path, run_dir, run_dir_length) != 0 || main_path[run_dir_length] != L'\\') {
    die_abnormal();
  }
  const wchar_t *name = main_path + run_dir_length + 1;
  switch (program_path_choose(program_path, PATH_CAPACITY, run_dir, run_dir_held, name)) {
    case PROGRAM_PATH_FULL:
    case PROGRAM_PATH_SHORT:
      *startable = program_path;
      return failure_none();
    case PROGRAM_PATH_ELSEWHERE:
      return failure_run_dir_moved(run_dir);
    case PROGRAM_PATH_TOO_LONG:
    default:
      return failure_program_path_too_long(main_path);
  }
}
