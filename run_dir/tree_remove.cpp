// The launcher's recursive delete. Paths are built in extended-length form ("\\?\"), so no
// 260-unit limit applies and the system does no name parsing of its own on the way (no "."
// or ".." folding, no drive designator found inside a name): each path is the root plus the
// names the directory listing returned, one level at a time. The walk keeps one search handle
// per level in a fixed stack instead of recursing, so depth costs no thread stack.
#include "run_dir/tree_remove.h"

#include <windows.h>

enum {
  // The longest path the system's extended-length form allows, and its NUL.
  TREE_PATH_CAPACITY = 32768,
  // Every level adds a backslash and at least one unit.
  TREE_DEPTH_MAX = TREE_PATH_CAPACITY / 2,
};

// One pass at a time: the buffers below belong to whichever thread holds the lock.
static SRWLOCK tree_lock = SRWLOCK_INIT;
// The path of the directory being listed (or of the entry being removed), in extended form.
static wchar_t tree_path[TREE_PATH_CAPACITY];
// The open search of every level from the root down, as deep as the walk has gone.
static HANDLE tree_searches[TREE_DEPTH_MAX];
// The entry the current level's search returned last.
static WIN32_FIND_DATAW tree_found;

// Units of tree_path that name the root. Set with the root.
static size_t tree_root_length;
// The name the system reports for the root (its path below the volume, with any link above it
// resolved: a relocated temporary folder, say): every entry below is reported as this plus the
// names the walk appended to tree_path behind the root. Set with the root.
static wchar_t tree_root_reported[TREE_PATH_CAPACITY];
static size_t tree_root_reported_length;

// True when every component of path (backslash-separated) is a name: not empty, "." or "..".
static bool tree_components_plain(const wchar_t *path) {
  const wchar_t *start = path;
  for (const wchar_t *p = path;; p++) {
    if (*p != L'\\' && *p != L'\0') continue;
    size_t length = (size_t)(p - start);
    if (length == 0 || (start[0] == L'.' && (length == 1 || (length == 2 && start[1] == L'.')))) {
      return false;
    }
    if (*p == L'\0') return true;
    start = p + 1;
  }
}

// Writes root in extended-length form into tree_path and returns its length, or 0 when root
// is not an absolute path below a drive or share root.
static size_t tree_root_set(const wchar_t *root) {
  const wchar_t *rest = root;
  const wchar_t *prefix = L"\\\\?\\";
  if (wcsncmp(root, L"\\\\?\\", 4) == 0) {
    prefix = L"";
  } else if (root[0] == L'\\' && root[1] == L'\\') {
    prefix = L"\\\\?\\UNC\\";
    rest = root + 2;
  } else if (!(((root[0] | 0x20) >= L'a' && (root[0] | 0x20) <= L'z') && root[1] == L':' &&
               root[2] == L'\\')) {
    return 0;  // relative, or drive-relative: not a path the walk may trust
  }
  size_t prefix_length = wcslen(prefix);
  size_t rest_length = wcslen(rest);
  if (prefix_length + rest_length + 1 > TREE_PATH_CAPACITY) return 0;
  wmemcpy(tree_path, prefix, prefix_length);
  wmemcpy(tree_path + prefix_length, rest, rest_length + 1);
  size_t length = prefix_length + rest_length;
  // Short (8.3) names in the root become long ones, as the system names what lies below.
  static wchar_t long_form[TREE_PATH_CAPACITY];
  DWORD long_length = GetLongPathNameW(tree_path, long_form, TREE_PATH_CAPACITY);
  if (long_length > 0 && long_length < TREE_PATH_CAPACITY) {
    wmemcpy(tree_path, long_form, long_length + 1);
    length = long_length;
  }
  while (length > 0 && tree_path[length - 1] == L'\\') tree_path[--length] = L'\0';
  // What is left after the prefix must name something below a root: "C:\x" at least, or
  // "UNC\server\share\x". A drive or share root is never removed.
  const wchar_t *below = tree_path + 4;
  int separators = 0;
  for (const wchar_t *p = below; *p != L'\0'; p++) {
    if (*p == L'\\') separators++;
  }
  bool unc = wcsncmp(below, L"UNC\\", 4) == 0;
  if (!unc && !(below[0] != L'\0' && below[1] == L':')) return 0;  // a drive or a share only
  if (separators < (unc ? 4 : 1)) return 0;
  // The system folds no "." or ".." in this form, but a root that holds one names some other
  // place than the run directory meant: refused.
  if (!tree_components_plain(below)) return 0;
  return length;
}

// Appends "\" and name to tree_path at length; false, path unchanged, when it does not fit.
static bool tree_path_extend(size_t *length, const wchar_t *name) {
  size_t name_length = wcslen(name);
  if (*length + 1 + name_length + 1 > TREE_PATH_CAPACITY) return false;
  tree_path[*length] = L'\\';
  wmemcpy(tree_path + *length + 1, name, name_length + 1);
  *length += 1 + name_length;
  return true;
}

static void tree_path_cut(size_t *length) {
  while (*length > 0 && tree_path[*length - 1] != L'\\') (*length)--;
  if (*length > 0) (*length)--;
  tree_path[*length] = L'\0';
}

// The name the system reports for an open entry: its path below the volume, links resolved.
static union {
  FILE_NAME_INFO info;
  unsigned char bytes[sizeof(FILE_NAME_INFO) + TREE_PATH_CAPACITY * sizeof(wchar_t)];
} tree_opened;

// Sets tree_root_reported for the root at tree_path (length units): the name the system reports
// for the root's folder, opened as the system finds it, plus the root's own last component.
// What the system reports for the root itself would not do: were the root a link that the
// system followed, its target would pass for the root. False when the folder cannot be opened.
static bool tree_root_reported_set(size_t length) {
  size_t cut = length;
  while (cut > 0 && tree_path[cut - 1] != L'\\') cut--;
  if (cut == 0) return false;
  // The folder of "\\?\C:\x" is "\\?\C:\", with its backslash: "\\?\C:" names the volume.
  size_t folder_length = cut > 1 && tree_path[cut - 2] == L':' ? cut : cut - 1;
  wchar_t kept = tree_path[folder_length];
  tree_path[folder_length] = L'\0';
  HANDLE folder = CreateFileW(tree_path,                  /* lpFileName */
                              FILE_READ_ATTRIBUTES,       /* dwDesiredAccess */
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* dwShareMode */
                              NULL,                       /* lpSecurityAttributes */
                              OPEN_EXISTING,              /* dwCreationDisposition */
                              FILE_FLAG_BACKUP_SEMANTICS, /* dwFlagsAndAttributes */
                              NULL);                      /* hTemplateFile */
  tree_path[folder_length] = kept;
  if (folder == INVALID_HANDLE_VALUE) return false;
  BOOL named = GetFileInformationByHandleEx(folder, FileNameInfo, &tree_opened, sizeof tree_opened);
  CloseHandle(folder);
  if (!named) return false;
  size_t units = tree_opened.info.FileNameLength / sizeof(wchar_t);
  // A volume's root is reported as "\\", which already ends in the separator.
  if (units == 1 && tree_opened.info.FileName[0] == L'\\') units = 0;
  size_t leaf_units = length - cut;
  if (units + 1 + leaf_units + 1 > TREE_PATH_CAPACITY) return false;
  wmemcpy(tree_root_reported, tree_opened.info.FileName, units);
  tree_root_reported[units] = L'\\';
  wmemcpy(tree_root_reported + units + 1, tree_path + cut, leaf_units);
  tree_root_reported_length = units + 1 + leaf_units;
  tree_root_reported[tree_root_reported_length] = L'\0';
  return true;
}

// Opens the entry at tree_path itself for deletion (a link as the link, where the system
// allows it) and checks that the handle names that very path: a handle that lands elsewhere
// came through a link the system followed, which Wine does for every symbolic link to a file
// and for FILE_FLAG_OPEN_REPARSE_POINT too, and deleting through it would delete the link's
// target. Such an entry is closed and left alone. NULL when the entry cannot be had that way.
// (The name is asked for rather than the final path: Wine gives no final path past 260 units.)
static HANDLE tree_entry_open(void) {
  HANDLE entry = CreateFileW(tree_path,                     /* lpFileName */
                             DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, /* dwDesiredAccess */
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* dwShareMode */
                             NULL,                          /* lpSecurityAttributes */
                             OPEN_EXISTING,                 /* dwCreationDisposition */
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, /* dwFlagsAndAttributes */
                             NULL);                         /* hTemplateFile */
  if (entry == INVALID_HANDLE_VALUE) return NULL;
  bool here = false;
  if (GetFileInformationByHandleEx(entry, FileNameInfo, &tree_opened, sizeof tree_opened)) {
    // Expected: the root's reported name, then what the walk appended behind the root.
    size_t units = tree_opened.info.FileNameLength / sizeof(wchar_t);
    const wchar_t *below = tree_path + tree_root_length;
    size_t below_units = wcslen(below);
    here = units == tree_root_reported_length + below_units &&
           _wcsnicmp(tree_opened.info.FileName, tree_root_reported, tree_root_reported_length) == 0 &&
           _wcsnicmp(tree_opened.info.FileName + tree_root_reported_length, below, below_units) == 0;
  }
  if (!here) {
    CloseHandle(entry);
    return NULL;
  }
  return entry;
}

// Removes the entry at tree_path without entering it: a file, an (emptied) directory, or a
// link of either kind as the link itself. The read-only attribute is cleared first where set,
// through the same handle. Deletion happens when the handle closes.
static void tree_entry_remove(DWORD attributes) {
  HANDLE entry = tree_entry_open();
  if (entry == NULL) return;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) {
      basic.FileAttributes &= ~(DWORD)FILE_ATTRIBUTE_READONLY;
      // 0 would mean "leave unchanged"; an entry with no other attribute is "normal".
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(entry);
}

// True when the entry at tree_path is where its path says, not reached through a link.
static bool tree_entry_is_here(void) {
  HANDLE entry = tree_entry_open();
  if (entry == NULL) return false;
  CloseHandle(entry);
  return true;
}

static bool tree_is_dot_name(const wchar_t *name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Opens the listing of the directory at tree_path (length units) into the next level; false
// when it cannot be listed.
static bool tree_level_open(size_t *length, size_t depth) {
  if (depth >= TREE_DEPTH_MAX) return false;
  size_t directory_length = *length;
  if (!tree_path_extend(length, L"*")) return false;
  HANDLE search = FindFirstFileExW(tree_path,                 /* lpFileName */
                                   FindExInfoBasic,           /* fInfoLevelId: no short names */
                                   &tree_found,               /* lpFindFileData */
                                   FindExSearchNameMatch,     /* fSearchOp */
                                   NULL,                      /* lpSearchFilter */
                                   FIND_FIRST_EX_LARGE_FETCH); /* dwAdditionalFlags */
  *length = directory_length;
  tree_path[*length] = L'\0';
  if (search == INVALID_HANDLE_VALUE) return false;
  tree_searches[depth] = search;
  return true;
}

static void tree_walk(size_t length) {
  size_t depth = 0;
  if (!tree_level_open(&length, depth)) {
    tree_entry_remove(FILE_ATTRIBUTE_DIRECTORY);  // an empty or unlistable directory
    return;
  }
  depth = 1;
  // tree_found holds an entry of the level depth - 1, whose directory is tree_path.
  for (;;) {
    const wchar_t *name = tree_found.cFileName;
    DWORD attributes = tree_found.dwFileAttributes;
    if (!tree_is_dot_name(name) && tree_path_extend(&length, name)) {
      bool plain_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                             (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                             tree_entry_is_here();
      if (plain_directory && tree_level_open(&length, depth)) {
        depth++;
        continue;  // tree_found now holds the first entry of the new level
      }
      // A file, a link of either kind, or a directory that cannot be listed (removing it
      // fails unless it is empty).
      tree_entry_remove(attributes);
      tree_path_cut(&length);
    }
    // Next entry at this level; at a level's end its directory is removed and the walk
    // continues one level up.
    for (;;) {
      if (FindNextFileW(tree_searches[depth - 1], &tree_found)) break;
      FindClose(tree_searches[depth - 1]);
      depth--;
      tree_entry_remove(FILE_ATTRIBUTE_DIRECTORY);
      if (depth == 0) return;
      tree_path_cut(&length);
    }
  }
}

bool tree_remove(const wchar_t *root) {
  AcquireSRWLockExclusive(&tree_lock);
  size_t length = tree_root_set(root);
  bool gone = false;
  tree_root_length = length;
  if (length > 0 && !tree_root_reported_set(length)) {
    // Nothing could be told to be where its path says: nothing is removed, unless nothing is
    // there at all.
    gone = GetFileAttributesW(tree_path) == INVALID_FILE_ATTRIBUTES;
  } else if (length > 0) {
    DWORD attributes = GetFileAttributesW(tree_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      gone = true;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      tree_entry_remove(attributes);  // a file or a link in its place: only that goes
    } else {
      tree_walk(length);
    }
    if (!gone) gone = GetFileAttributesW(tree_path) == INVALID_FILE_ATTRIBUTES;
  }
  ReleaseSRWLockExclusive(&tree_lock);
  return gone;
}
