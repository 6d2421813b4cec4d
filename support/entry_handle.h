// Files and directories made new, never found: each is created and opened in one step, so the
// handle is to the very entry the call made, never to one someone else put at the name. A
// directory is held without delete sharing, so that while its handle lives nobody can rename,
// replace or delete it; entries below it are made relative to that handle, so no name above
// them is looked up again. Directories found (a kept run directory, the folders above a run
// directory) are held the same way, and entries are compared by what the system says they are
// (volume and file id), never by how a path spells them.
#pragma once
#include <stddef.h>
#include <windows.h>

// Creates the directory at path (absolute, plain or "\\?\" form) with descriptor (NULL: what
// the parent passes on) and returns it held; INVALID_HANDLE_VALUE when it cannot be made, with
// the system's error code in *error: ERROR_ALREADY_EXISTS when anything stands at the name (a
// directory, a file, a link), which is left as it is and never opened; ERROR_PATH_NOT_FOUND
// when a directory above is missing. The caller closes the handle to let the directory go.
HANDLE dir_new_held(const wchar_t *path, PSECURITY_DESCRIPTOR descriptor, DWORD *error);
// The same, the handle with extra access besides (DELETE, for a directory that this process
// will rename through it: nobody else can, as it is held).
HANDLE dir_new_held_with(const wchar_t *path, PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK extra,
                         DWORD *error);
// Renames the held directory (held with DELETE access) to path, absolute, in one step through
// its handle, so it is the very directory held that moves; never over anything already at
// path (false with ERROR_ALREADY_EXISTS then, or another error code in *error).
bool dir_held_rename(HANDLE held, const wchar_t *path, DWORD *error);
// The same for the directory called name (length units, one component) inside the held
// directory parent, with what parent passes on.
HANDLE dir_new_held_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error);
// Creates the file called name (length units, one component) inside the held directory parent
// and returns it open for writing, shared for reading only, so nobody else may write or delete
// it while it is open; INVALID_HANDLE_VALUE and *error as above.
HANDLE file_new_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error);
// Opens the existing file called name (length units, relative to the held directory parent;
// it may pass through directories below it) for reading, shared for reading only, so nobody
// may write, rename or delete it while it is open; a link at the name is opened as itself.
// INVALID_HANDLE_VALUE when there is no such file (a directory is none), *error the system's.
HANDLE file_found_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error);
// Opens what stands at path (absolute) for its attributes, identity and name alone, sharing
// everything, so that it stands in nobody's way: as itself (a link at path not followed, where
// the system can) or as the system finds it. INVALID_HANDLE_VALUE when nothing can be opened.
HANDLE entry_peek(const wchar_t *path, bool as_itself);
// True when path names the held directory (the same file on the same volume), a link at path
// being looked at as itself, never followed; false when it names anything else, or nothing.
bool dir_held_is_at(HANDLE held, const wchar_t *path);

// Opens the existing directory at path (absolute, plain or "\\?\" form; links on the way are
// followed, one at path itself is opened as itself where the system can) and holds it as a
// made directory is held, with the right to list it besides; INVALID_HANDLE_VALUE with the
// system's code in *error when there is none or it cannot be opened.
HANDLE dir_found_held(const wchar_t *path, DWORD *error);
// The same for the directory called name (length units, one component or more) inside the held
// directory parent, a link at the name opened as itself.
HANDLE dir_found_held_in(HANDLE parent, const wchar_t *name, size_t length, DWORD *error);
// Creates a directory (directory true) or a file called name (length units, one component)
// inside the held directory parent, with what parent passes on, that is gone again when the
// returned handle closes: open only for reading its security. INVALID_HANDLE_VALUE and *error
// as for the others.
HANDLE entry_fleeting_new_in(HANDLE parent, const wchar_t *name, size_t length, bool directory,
                             DWORD *error);
// True when the two open entries are one (the same file id on the same volume).
bool entry_same(HANDLE a, HANDLE b);
// True when the open entry is the one at path itself, not one that a link at path led to: the
// name the system reports for it is the name it reports for path's folder, plus path's last
// component. Links above path lead both to the same place and do not matter. (Windows opens a
// link as itself when asked to; Wine follows a link even then, and names what it reached.)
bool entry_is_itself(HANDLE entry, const wchar_t *path);
