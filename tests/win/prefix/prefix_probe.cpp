// Reports what the Wine prefix lets a Windows program reach, for prefix_test.sh and run_test.sh:
// the drives, what Z: resolves to, its own path and current directory, and whether a hidden
// top-level window can be made (the session-end tests need one, and without a display only
// Wine's null graphics driver gives one). Its exit code is its first argument (0 without one).
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  wchar_t drives[256];
  DWORD length = GetLogicalDriveStringsW(sizeof drives / sizeof drives[0], drives);
  wprintf(L"drives:");
  for (const wchar_t *drive = drives; length > 0 && *drive != L'\0'; drive += wcslen(drive) + 1) {
    wprintf(L" %ls", drive);
  }
  wprintf(L"\n");

  // A drive that is gone has no device name, no type and no root folder.
  wchar_t device[1024];
  const bool z_device = QueryDosDeviceW(L"Z:", device, sizeof device / sizeof device[0]) != 0;
  const bool z_root = GetFileAttributesW(L"Z:\\") != INVALID_FILE_ATTRIBUTES;
  const bool z_type = GetDriveTypeW(L"Z:\\") != DRIVE_NO_ROOT_DIR;
  wprintf(L"z: %ls\n", z_device || z_root || z_type ? L"present" : L"absent");

  wchar_t path[MAX_PATH];
  GetModuleFileNameW(NULL, path, MAX_PATH);
  wprintf(L"program: %ls\n", path);
  GetCurrentDirectoryW(MAX_PATH, path);
  wprintf(L"current: %ls\n", path);

  HWND window = CreateWindowExW(0,            /* dwExStyle */
                                L"STATIC",    /* lpClassName */
                                L"probe",     /* lpWindowName */
                                WS_OVERLAPPEDWINDOW, /* dwStyle: not WS_VISIBLE */
                                0,            /* X */
                                0,            /* Y */
                                100,          /* nWidth */
                                100,          /* nHeight */
                                NULL,         /* hWndParent: top level */
                                NULL,         /* hMenu */
                                GetModuleHandleW(NULL), /* hInstance */
                                NULL);        /* lpParam */
  const DWORD window_error = window == NULL ? GetLastError() : 0;
  if (window != NULL) {
    wprintf(L"window: created\n");
    DestroyWindow(window);
  } else {
    wprintf(L"window: failed %lu\n", window_error);
  }
  return argc > 1 ? _wtoi(argv[1]) : 0;
}
