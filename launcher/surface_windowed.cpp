// The windowed launcher's surface. A program of the GUI subsystem gets no console of its own, and
// standard streams only where its starter gave it some (a pipe, a file, or the console of a
// program that passed its own). So a line goes, in this order: to the stream as given, when
// there is one; to the console of the program that started the launcher, attached for the
// purpose (a prompt started it), and let go again; else into a message box titled with the
// product name, which the launcher waits on before it ends. Linked into the windowed image in
// place of surface_console.cpp.
#include "support/surface.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "payload/section.h"
#include "support/exe_path.h"

enum { SURFACE_TEXT_CAPACITY = 8192, SURFACE_TITLE_CAPACITY = 512 };

// True when handle is a stream the launcher was given: a file, a pipe or a console.
static bool surface_handle_is_stream(HANDLE handle) {
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) return false;
  // FILE_TYPE_UNKNOWN with no error is a stream of a kind the system does not name.
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Writes text to the console of the program that started this one, if it has one; false when
// there is none to attach to.
static bool surface_parent_console_write(const char *text) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE console = CreateFileW(L"CONOUT$",                          /* lpFileName */
                               GENERIC_WRITE,                       /* dwDesiredAccess */
                               FILE_SHARE_READ | FILE_SHARE_WRITE,  /* dwShareMode */
                               NULL,                                /* lpSecurityAttributes */
                               OPEN_EXISTING,                       /* dwCreationDisposition */
                               0,                                   /* dwFlagsAndAttributes */
                               NULL);                               /* hTemplateFile */
  bool written = false;
  if (console != INVALID_HANDLE_VALUE) {
    DWORD count = 0;
    written = WriteFile(console, text, (DWORD)strlen(text), &count, NULL) != 0;
    CloseHandle(console);
  }
  // The console is the starter's: this process only borrowed it for the line.
  FreeConsole();
  return written;
}

// The box's title: the product name the packer wrote into the launcher, or, where there is none
// (or the launcher's texts cannot be read: the failure may be that), the launcher's file name.
static void surface_title_make(wchar_t *title, size_t capacity_units) {
  const wchar_t *product = failed(payload_section_check()) ? L"" : payload_section_text(PAYLOAD_SECTION_TEXT_build_text_product);
  if (product[0] == L'\0') {
    const wchar_t *path = exe_path_plain();
    const wchar_t *last = wcsrchr(path, L'\\');
    product = last != NULL ? last + 1 : path;
  }
  wcsncpy(title, product, capacity_units - 1);
  title[capacity_units - 1] = L'\0';
}

typedef int(WINAPI *message_box_fn)(HWND, LPCWSTR, LPCWSTR, UINT);

// The text held back for the box, and whether there is one. Written and read on the thread
// that fails, between surface_text_show and surface_held_show.
static char surface_held[SURFACE_TEXT_CAPACITY];
static bool surface_holding;

// Shows text in a message box. The window library is loaded only now: a launcher that never
// fails never pays for it.
static void surface_box_show(const char *text) {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  message_box_fn message_box =
      user32 != NULL ? (message_box_fn)(void *)GetProcAddress(user32, "MessageBoxW") : NULL;
  if (message_box == NULL) return;
  static wchar_t wide[SURFACE_TEXT_CAPACITY];
  // The lines are in the C locale's narrow form (common to both forms' messages).
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, SURFACE_TEXT_CAPACITY) == 0) wide[0] = L'\0';
  size_t length = wcslen(wide);
  while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r')) wide[--length] = L'\0';
  wchar_t title[SURFACE_TITLE_CAPACITY];
  surface_title_make(title, SURFACE_TITLE_CAPACITY);
  message_box(NULL, wide, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

bool surface_text_show(surface_stream stream, const char *text) {
  HANDLE handle = GetStdHandle(stream == SURFACE_STREAM_OUTPUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (surface_handle_is_stream(handle)) {
    FILE *file = stream == SURFACE_STREAM_OUTPUT ? stdout : stderr;
    fputs(text, file);
    fflush(file);
    return true;
  }
  if (surface_parent_console_write(text)) return true;
  // A box waits for the user, who may take a while or never come: the run cleans up first.
  strncpy(surface_held, text, SURFACE_TEXT_CAPACITY - 1);
  surface_held[SURFACE_TEXT_CAPACITY - 1] = '\0';
  surface_holding = true;
  return false;
}

void surface_held_show(void) {
  if (!surface_holding) return;
  surface_holding = false;
  surface_box_show(surface_held);
}
