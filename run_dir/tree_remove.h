// Removing a directory tree that must never reach outside itself: the launcher's own recursive
// delete of the run directory, with no path-length limit and no link followed.
#pragma once
#include <wchar.h>

// One pass over the tree at root (an absolute path, drive or UNC, in plain or "\\?\" form):
// every file is deleted, every directory removed bottom-up, read-only attributes cleared on
// the way. A reparse point (symbolic link, junction, mount point) is removed as the link
// itself and never entered, so nothing outside root is touched; a root that is itself a
// reparse point is removed as a link. An entry that the system opens somewhere else than its
// path says (a link it followed, as Wine does for links to files) is left, never deleted
// through: what the system reports for an entry is compared with what it reports for the
// root's folder, so a link above the root (a relocated temporary folder) changes nothing.
// Entries that cannot be removed (held open, say) are left and the pass goes on. A root that
// is a drive or share root, not absolute, or holds an empty, "." or ".." component is refused
// untouched. Both the main thread and the console handler's thread may call it: passes run one
// after the other. Returns true when nothing is left at root.
bool tree_remove(const wchar_t *root);
