// Naming a missing library: the import tables of the main program and of the libraries beside
// it, read from their images as the system maps them (without running them), every imported
// name looked for where the start looked for it.
#include "launcher/missing_library.h"

#include <windows.h>

#include "support/bounded.h"

enum {
  // The main program and libraries beside it, a chain at most this long: deeper chains are rare
  // and the search is only to name a culprit.
  MISSING_DEPTH_MAX = 4,
  MISSING_NAME_CAPACITY = 256,
};

// One module's path per level of the search.
static wchar_t missing_paths[MISSING_DEPTH_MAX][PATH_CAPACITY];

// The module's image, mapped as an image but never run: its sections lie at their addresses
// relative to the base, as the import table's addresses expect. NULL when it cannot be mapped.
static HMODULE missing_image_map(const wchar_t *path) {
  return LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
}

// The image's import descriptors and their count, checked against the image's size; NULL when
// it has none or its headers are not those of a 64-bit image.
static const IMAGE_IMPORT_DESCRIPTOR *missing_imports(const unsigned char *base, DWORD *image_size,
                                                       DWORD *count) {
  const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 0x10000000) {
    return NULL;
  }
  const IMAGE_NT_HEADERS64 *nt = (const IMAGE_NT_HEADERS64 *)(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
    return NULL;
  }
  *image_size = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY *directory =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory->VirtualAddress == 0 || directory->VirtualAddress >= *image_size ||
      directory->Size > *image_size - directory->VirtualAddress) {
    return NULL;
  }
  *count = directory->Size / sizeof(IMAGE_IMPORT_DESCRIPTOR);
  return (const IMAGE_IMPORT_DESCRIPTOR *)(base + directory->VirtualAddress);
}

// The imported library's name at rva, widened into name; false when it does not lie inside the
// image or does not fit. Each byte becomes the character of the same value (U+0000 to U+00FF),
// and the file is looked for under that name. The message prints the name in the C locale,
// which turns U+00A0 to U+00FF back into their own bytes, so a byte of 0xA0 or more reaches
// the line as it is in the table; 0x80 to 0x9F, read this way, are the C1 control characters
// (which some terminals act on: 0x9B starts a control sequence) and are shown escaped like the
// ones below 0x20. A name in UTF-8 whose continuation bytes fall there shows those escaped too:
// the bytes alone cannot say which encoding was meant, and the line stays safe either way.
static bool missing_name_read(const unsigned char *base, DWORD image_size, DWORD rva,
                              wchar_t *name) {
  if (rva == 0 || rva >= image_size) return false;
  const char *text = (const char *)(base + rva);
  size_t length = 0;
  while (length < MISSING_NAME_CAPACITY - 1 && rva + length < image_size && text[length] != '\0') {
    name[length] = (wchar_t)(unsigned char)text[length];
    length++;
  }
  name[length] = L'\0';
  return length > 0 && rva + length < image_size && text[length] == '\0';
}

// API sets name no file: the system resolves them.
static bool missing_is_api_set(const wchar_t *name) {
  return _wcsnicmp(name, L"api-ms-win-", 11) == 0 || _wcsnicmp(name, L"ext-ms-", 7) == 0;
}

// Whether a file called name lies in directory.
static bool missing_file_in(const wchar_t *directory, const wchar_t *name) {
  static wchar_t path[PATH_CAPACITY];
  bounded_copy(path, PATH_CAPACITY, directory);
  bounded_append(path, PATH_CAPACITY, L"\\");
  bounded_append(path, PATH_CAPACITY, name);
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the library name lies where the start looked for it besides the module's own
// directory: the run directory and System32. Looked up by hand rather than through a load
// as a data file: Wine looks for those along the old search path (the program's folder, the
// current folder, PATH) whatever flags it is given.
static bool missing_found_elsewhere(const wchar_t *name, const wchar_t *run_dir) {
  static wchar_t system_dir[MAX_PATH + 1];
  if (system_dir[0] == L'\0') {
    UINT length = GetSystemDirectoryW(system_dir, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) system_dir[0] = L'\0';
  }
  return missing_file_in(run_dir, name) || (system_dir[0] != L'\0' && missing_file_in(system_dir, name));
}

static bool missing_search(int depth, const wchar_t *run_dir, wchar_t *missing,
                           size_t missing_capacity, wchar_t *needed_by, size_t needed_by_capacity) {
  const wchar_t *module = missing_paths[depth];
  HMODULE image = missing_image_map(module);
  if (image == NULL) return false;
  // A module loaded as a data file comes back with its lowest bits marking it so.
  const unsigned char *base = (const unsigned char *)((ULONG_PTR)image & ~(ULONG_PTR)3);
  DWORD image_size = 0, count = 0;
  const IMAGE_IMPORT_DESCRIPTOR *imports = missing_imports(base, &image_size, &count);
  const wchar_t *module_name = wcsrchr(module, L'\\');
  module_name = module_name != NULL ? module_name + 1 : module;
  bool reported = false;
  for (DWORD i = 0; imports != NULL && i < count && imports[i].Name != 0 && !reported; i++) {
    wchar_t name[MISSING_NAME_CAPACITY];
    if (!missing_name_read(base, image_size, imports[i].Name, name) || missing_is_api_set(name)) {
      continue;
    }
    // Beside the module, as the start looks first; then its imports in turn.
    if (depth + 1 < MISSING_DEPTH_MAX) {
      wchar_t *beside = missing_paths[depth + 1];
      bounded_copy(beside, PATH_CAPACITY, module);
      wchar_t *cut = wcsrchr(beside, L'\\');
      if (cut != NULL) cut[1] = L'\0';
      bounded_append(beside, PATH_CAPACITY, name);
      DWORD attributes = GetFileAttributesW(beside);
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reported = missing_search(depth + 1, run_dir, missing, missing_capacity, needed_by,
                                  needed_by_capacity);
        continue;
      }
    }
    if (missing_found_elsewhere(name, run_dir)) continue;
    wcsncpy(missing, name, missing_capacity - 1);
    missing[missing_capacity - 1] = L'\0';
    wcsncpy(needed_by, module_name, needed_by_capacity - 1);
    needed_by[needed_by_capacity - 1] = L'\0';
    reported = true;
  }
  FreeLibrary(image);
  return reported;
}

bool module_missing_find(const wchar_t *module, const wchar_t *run_dir, wchar_t *missing,
                         size_t missing_capacity_units, wchar_t *needed_by,
                         size_t needed_by_capacity_units) {
  if (missing_capacity_units == 0 || needed_by_capacity_units == 0) return false;
  bounded_copy(missing_paths[0], PATH_CAPACITY, module);
  return missing_search(0, run_dir, missing, missing_capacity_units, needed_by,
                        needed_by_capacity_units);
}
