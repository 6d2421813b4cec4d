// Path-template expansion: {NAME} references replaced by run-time values inside bounded
// buffers, and the shell-folder lookup behind {HOME} and {CACHE_DIR}.
#include "paths/template.h"

#include <stdlib.h>
#include <windows.h>
// After windows.h: shlobj.h builds on its types.
#include <shlobj.h>

#include "payload/section.h"
#include "paths/identity.h"
#include "paths/template_internal.h"
#include "paths/template_walk.h"
#include "support/bounded.h"
#include "support/env.h"
#include "support/fail.h"

// Removes backslashes from the end of the whole output, not only from the value just added:
// a literal backslash before an empty {TEMP} goes as well.
static void template_backslashes_trim(wchar_t *destination) {
  size_t length = wcslen(destination);
  while (length > 0 && destination[length - 1] == L'\\') destination[--length] = L'\0';
}

// The temporary directory as the system's own query finds it (the first of TMP, TEMP and
// USERPROFILE that is set, else the Windows directory), made absolute, written behind the text
// already in destination. The query itself (GetTempPathW) refuses values of MAX_PATH units or
// more, which the environment may well hold; this reads them whole. False, destination
// unchanged, when no value can be had or its absolute form does not fit: a template that went
// on without it would name a place nobody chose ("{TEMP}\x" would become the root of the
// current drive), so the expansion fails instead.
static bool template_temp_append(wchar_t *destination, size_t capacity_units) {
  static const char *const sources[] = {"TMP", "TEMP", "USERPROFILE"};
  static wchar_t windows_dir[MAX_PATH + 1];
  wchar_t *value = NULL;
  for (const char *name : sources) {
    value = env_get(name);
    if (value != NULL) break;
  }
  const wchar_t *source = value;
  if (source == NULL) {
    UINT length = GetWindowsDirectoryW(windows_dir, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return false;
    source = windows_dir;
  }
  size_t used = wcslen(destination);
  size_t remaining = capacity_units - used;
  DWORD room = remaining > MAXDWORD ? MAXDWORD : (DWORD)remaining;
  DWORD length = GetFullPathNameW(source,              /* lpFileName */
                                  room,                /* nBufferLength */
                                  destination + used,  /* lpBuffer */
                                  NULL);               /* lpFilePart: not wanted */
  free(value);
  // Success returns the length without the NUL; too little room returns the size needed
  // with the NUL, which is never below room.
  if (length == 0 || length >= room) {
    destination[used] = L'\0';
    return false;
  }
  return true;
}

// {PROGRAM_BASE} and {PROGRAM_DIR}: the program's path appended, then cut.
static void template_program_part_append(wchar_t *destination, size_t capacity_units,
                                         const wchar_t *program_path, bool base) {
  size_t used = wcslen(destination);
  wchar_t *program = destination + used;
  bounded_append(destination, capacity_units, program_path);
  size_t length = wcslen(program);
  if (base) {
    if (length >= 4 && template_ascii_iequal(program + length - 4, L".EXE")) {
      program[length - 4] = L'\0';
    }
  } else {
    // Without a backslash there is nothing to cut and the whole text remains.
    wchar_t *last = wcsrchr(program, L'\\');
    if (last != NULL) *last = L'\0';
  }
}

// Appends the value of var behind the text in destination, program being argv[0] of the entry
// point (NULL: none).
static template_append_result template_var_append(wchar_t *destination, size_t capacity_units,
                                                  template_var var, const wchar_t *program) {
  switch (var) {
    case TEMPLATE_VAR_TEMP:
      if (!template_temp_append(destination, capacity_units)) return TEMPLATE_APPEND_FAILED;
      template_backslashes_trim(destination);
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_PROGRAM:
    case TEMPLATE_VAR_PROGRAM_BASE:
    case TEMPLATE_VAR_PROGRAM_DIR:
      if (program == NULL) return TEMPLATE_NO_PROGRAM;
      if (var == TEMPLATE_VAR_PROGRAM) {
        bounded_append(destination, capacity_units, program);
      } else {
        template_program_part_append(destination, capacity_units, program, var == TEMPLATE_VAR_PROGRAM_BASE);
      }
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_PID:
      identity_pid_append(destination, capacity_units);
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_HOME:
    case TEMPLATE_VAR_CACHE_DIR: {
      int csidl = var == TEMPLATE_VAR_HOME ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA;
      if (!known_folder_append(destination, capacity_units, csidl)) return TEMPLATE_APPEND_FAILED;
      template_backslashes_trim(destination);
      return TEMPLATE_APPENDED;
    }
    case TEMPLATE_VAR_COMPANY:
      bounded_append(destination, capacity_units, payload_section_text(PAYLOAD_SECTION_TEXT_build_text_company));
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_PRODUCT:
      bounded_append(destination, capacity_units, payload_section_text(PAYLOAD_SECTION_TEXT_build_text_product));
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_VERSION:
      bounded_append(destination, capacity_units, payload_section_text(PAYLOAD_SECTION_TEXT_build_text_version));
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_FILE_VERSION:
      bounded_append(destination, capacity_units, payload_section_text(PAYLOAD_SECTION_TEXT_build_text_file_version));
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_PRODUCT_VERSION:
      bounded_append(destination, capacity_units, payload_section_text(PAYLOAD_SECTION_TEXT_build_text_product_version));
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_PAYLOAD_ID:
      bounded_append(destination, capacity_units, payload_section_text(PAYLOAD_SECTION_TEXT_payload_id_text));
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_RANDOM:
      identity_random_append(destination, capacity_units);
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_TIME_US:
      identity_time_us_append(destination, capacity_units);
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_TIME:
      identity_time_append(destination, capacity_units);
      return TEMPLATE_APPENDED;
    case TEMPLATE_VAR_UNKNOWN:
      break;
  }
  return TEMPLATE_APPEND_FAILED;
}

failure template_expand(wchar_t *destination, size_t capacity_units, const wchar_t *template_text,
                        const wchar_t *program) {
  if (capacity_units == 0) die_abnormal();  // not even room for the NUL
  return template_walk(destination, capacity_units, template_text, program, template_var_append);
}

// The shell's folder lookup, found in the system's shell32 when a template first needs it:
// linking it would load shell32 (and with it user32 and gdi32) into every run, which costs
// start-up time and keeps logoff and shutdown events from the console handler.
typedef HRESULT(WINAPI *folder_path_fn)(HWND, int, HANDLE, DWORD, LPWSTR);

static folder_path_fn folder_path_lookup(void) {
  static folder_path_fn lookup;
  if (lookup != NULL) return lookup;
  HMODULE shell32 = LoadLibraryExW(L"shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell32 == NULL) return NULL;
  lookup = (folder_path_fn)(void *)GetProcAddress(shell32, "SHGetFolderPathW");
  return lookup;
}

bool known_folder_append(wchar_t *destination, size_t capacity_units, int csidl) {
  folder_path_fn lookup = folder_path_lookup();
  if (lookup == NULL) return false;
  wchar_t folder[MAX_PATH];
  HRESULT result = lookup(NULL,                /* hwnd */
                          csidl,               /* csidl */
                          NULL,                /* hToken */
                          SHGFP_TYPE_CURRENT,  /* dwFlags: the current path */
                          folder);             /* pszPath: MAX_PATH units */
  if (result != S_OK) return false;
  bounded_append(destination, capacity_units, folder);
  return true;
}
